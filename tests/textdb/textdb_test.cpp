// SPDX-License-Identifier: MIT
// The text database, its lookups and language selection.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <random>

#include "dbformat.h"
#include "textdb/textdb.h"
#include "worked_example.h"
#include "zqtest.h"

using namespace zqtest;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Builds a database in memory. It uses EXPECT_TRUE because the ASSERT macros return without a
// value and cannot stand in a function that returns a string; a failed build is reported and the
// test goes on with whatever is in out.
std::string image(const Entries &entries) {
    std::vector<zqtextdb::Entry> list;
    for (auto &e : entries) list.push_back({e.first, e.second});
    std::string out, error;
    EXPECT_TRUE(zqtextdb::buildImage(list, out, error)) << error;
    return out;
}

// Words are stored low byte first whatever the host's byte order: 43 becomes the bytes 2B 00 00
// 00. Writing byte by byte also works at offsets that are not aligned.
void putWord(std::string &img, size_t at, uint32_t w) {
    for (int i = 0; i < 4; ++i) img[at + i] = static_cast<char>((w >> (8 * i)) & 0xFF);
}
uint32_t getWord(const std::string &img, size_t at) {
    uint32_t w = 0;
    // The cast to unsigned char comes first because a signed char such as 0xC3 would widen to
    // 0xFFFFFFC3 and set the bits of the higher bytes as well.
    for (int i = 0; i < 4; ++i) w |= static_cast<uint32_t>(static_cast<unsigned char>(img[at + i])) << (8 * i);
    return w;
}
// Word w (0 or 1) of node n.
size_t nodeWord(size_t n, int w) { return 16 + 8 * n + 4 * w; }

// An image copied so that it ends right before a page that cannot be read and
// starts right after another: any read outside the image faults.
class Guarded {
public:
    explicit Guarded(const std::string &img) : size_(img.size()) {
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // One page more than the image needs, so that even an empty image gets a readable page
        // between the two guards. With 4096-byte pages an image of 59 bytes gets 2 data pages and
        // a mapping of 4.
        size_t dataPages = (img.size() + page - 1) / page + 1;
        total_ = (dataPages + 2) * page;
        void *m = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) abort();
        base_ = static_cast<uint8_t *>(m);
        uint8_t *end = base_ + (dataPages + 1) * page;
        // The image is pushed against the closing guard page, so a read one byte past it faults.
        // With the numbers above it starts at offset 12229, which also means that the nodes may
        // lie at odd addresses.
        start_ = end - img.size();
        if (!img.empty()) memcpy(start_, img.data(), img.size());
        // Protection is set after the copy, since the data pages become read-only here; a search
        // that wrote to the image would fault too.
        mprotect(base_, page, PROT_NONE);
        mprotect(base_ + page, dataPages * page, PROT_READ);
        mprotect(end, page, PROT_NONE);
    }
    ~Guarded() { munmap(base_, total_); }
    // The search wants a pointer to the root node, behind the header, but the size of the whole
    // image with the header. For an image shorter than the header this pointer lies past the end,
    // so the search has to check the size before it reads.
    const uint8_t *tree() const { return start_ + TEXTDB_HEADER_SIZE; }
    size_t size() const { return size_; }
    const char *find(const std::string &key, int32_t *flag = nullptr) const {
        return findMmapVar(tree(), size_, key.c_str(), flag);
    }
    // The text lies inside the image.
    bool inside(const char *text) const {
        const uint8_t *t = reinterpret_cast<const uint8_t *>(text);
        // The strict comparison demands that the closing NUL lies inside as well. The lower bound
        // is tested first, so strlen does not run on a pointer before the image.
        return t >= start_ && t + strlen(text) < start_ + size_;
    }

private:
    uint8_t *base_ = nullptr;
    uint8_t *start_ = nullptr;
    size_t total_ = 0;
    size_t size_ = 0;
};

// Makes a missing text comparable and printable: a std::string must not be built from a null
// pointer, and a failed comparison then shows "(null)".
std::string found(const char *text) { return text ? std::string(text) : std::string("(null)"); }

// Fixture for tests that go through files and the process-wide databases. The log helpers work by
// position: a test notes the log's length and later compares only what was appended, so that
// messages from creating the interpreter do not matter.
class TextDbTest : public ZqTest {
protected:
    // The scratch root's resolved path, as realpath reports the files in it.
    std::string real(const std::string &relative) {
        char buf[4096];
        // The scratch path may itself lead through a symbolic link, while the library records
        // resolved paths; resolving it here makes the two comparable.
        EXPECT_NE(realpath(root->path().c_str(), buf), nullptr);
        return std::string(buf) + "/" + relative;
    }
    // Replaces a file by a new one, as a site update would: the old file stays
    // intact for whoever still maps it.
    void replaceDb(const std::string &path, const Entries &entries) {
        // Writing to the path itself would truncate the file under a live mapping. The rename puts
        // a new file under the name and leaves the mapped one with its old contents.
        writeTextDb(path + ".new", entries);
        ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
    }
    // A log that does not exist yet reads as empty and gives 0.
    size_t logMark() { return logText().size(); }
    std::string logSince(size_t mark) { return logText().substr(mark); }
};

// ---------------------------------------------------------------- the format

TEST(TextDbFormat, WorkedExampleByteForByte) {
    std::string img = image({{"ab", "X"}, {"ac", "Y"}});
    // 16 bytes of header, four nodes of 8 bytes (root, a, b, c) and 11 bytes of strings: the
    // root's empty label, "a", "b" with "X" and "c" with "Y", each closed by a NUL. 16 + 32 + 11 =
    // 59.
    ASSERT_EQ(img.size(), 59u);
    EXPECT_EQ(img, kWorkedExample);
    Guarded g(img);
    EXPECT_STREQ(g.find("ab"), "X");
    EXPECT_STREQ(g.find("ac"), "Y");
    // The two keys share the node a, which has no text of its own, so the shared prefix is not a
    // key.
    EXPECT_EQ(g.find("a"), nullptr);
    // The order of the entries given does not matter.
    EXPECT_EQ(image({{"ac", "Y"}, {"ab", "X"}}), kWorkedExample);
}

TEST(TextDbFormat, ReadImageGivesEntriesInKeyOrder) {
    std::vector<zqtextdb::Entry> entries;
    std::string error;
    ASSERT_TRUE(zqtextdb::readImage(kWorkedExample, entries, error)) << error;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].key, "ab");
    EXPECT_EQ(entries[0].text, "X");
    EXPECT_EQ(entries[1].key, "ac");
    EXPECT_EQ(entries[1].text, "Y");
}

TEST(TextDbFormat, BuildRefusesDuplicatesAndNuls) {
    std::string img, error;
    EXPECT_FALSE(zqtextdb::buildImage({{"a", "1"}, {"a", "2"}}, img, error));
    EXPECT_EQ(error, "duplicate key 'a'");
    // The explicit length 3 keeps the NUL and the y in the string; built from the bare literal it
    // would end after x. The database closes its strings with NUL, so one inside a text would cut
    // it short.
    EXPECT_FALSE(zqtextdb::buildImage({{"a", std::string("x\0y", 3)}}, img, error));
    EXPECT_EQ(error, "the text of key 'a' holds a NUL byte");
    EXPECT_FALSE(zqtextdb::buildImage({{std::string("a\0", 2), "x"}}, img, error));
    // The message shows the NUL as an escape, which keeps the offending byte visible.
    EXPECT_EQ(error, "key 'a\\x00' holds a NUL byte");
}

TEST(TextDbFormat, KeysSortAsUnsignedBytes) {
    // 0xC3 sorts after z as an unsigned byte (it would sort first as signed).
    std::string img = image({{"\xc3\xa4", "ae"}, {"z", "zed"}, {"A", "a"}});
    std::vector<zqtextdb::Entry> entries;
    std::string error;
    ASSERT_TRUE(zqtextdb::readImage(img, entries, error)) << error;
    ASSERT_EQ(entries.size(), 3u);
    // The bytes are 0x41, 0x7A and 0xC3, so A comes first and the two-byte key last. The builder
    // and the search have to agree on this order, because the search picks a child by comparing
    // first bytes.
    EXPECT_EQ(entries[0].key, "A");
    EXPECT_EQ(entries[1].key, "z");
    EXPECT_EQ(entries[2].key, "\xc3\xa4");
    Guarded g(img);
    EXPECT_STREQ(g.find("\xc3\xa4"), "ae");
    EXPECT_STREQ(g.find("z"), "zed");
}

TEST(TextDbFormat, LongKeysAreSplitOverNodes) {
    // A text starts at most 4095 bytes after its label, so long key pieces are
    // split; the keys are still found.
    std::string longKey(10000, 'k');
    std::string img = image({{longKey, "long"}, {longKey + "x", "longer"}, {"k", "short"}});
    Guarded g(img);
    EXPECT_STREQ(g.find(longKey), "long");
    EXPECT_STREQ(g.find(longKey + "x"), "longer");
    EXPECT_STREQ(g.find("k"), "short");
    // The first 5000 bytes of the long key end somewhere along its chain of nodes, where no text
    // is attached, and must not return the text of the longer key.
    EXPECT_EQ(g.find(longKey.substr(0, 5000)), nullptr);
    std::vector<zqtextdb::Entry> entries;
    std::string error;
    ASSERT_TRUE(zqtextdb::readImage(img, entries, error)) << error;
    // The extra nodes from splitting must not come back as keys of their own: three went in, three
    // come out.
    EXPECT_EQ(entries.size(), 3u);
}

TEST(TextDbFormat, EmptyDatabase) {
    std::string img = image({});
    EXPECT_EQ(img.size(), 16u + 8u + 1u); // header, root, the root's empty label
    Guarded g(img);
    // The empty key ends at the root, and a root without a text counts as not found.
    EXPECT_EQ(g.find(""), nullptr);
    EXPECT_EQ(g.find("a"), nullptr);
}

TEST(TextDbFormat, ManyKeysRoundTrip) {
    // The fixed seed gives the same keys in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::map<std::string, std::string> want;
    const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789:._";
    // Random keys repeat, and a repeat overwrites its entry in the map, so the loop runs until
    // 3000 different keys exist. Lengths run from 0 to 11, which lets the empty key take part.
    while (want.size() < 3000) {
        std::string key;
        size_t length = rng() % 12;
        // The -1 leaves out the literal's closing NUL, which a key may not hold.
        for (size_t i = 0; i < length; ++i) key += alphabet[rng() % (sizeof alphabet - 1)];
        want[key] = "text of " + key;
    }
    Entries entries(want.begin(), want.end());
    std::string img = image(entries);
    Guarded g(img);
    for (auto &e : want) EXPECT_EQ(found(g.find(e.first)), e.second) << e.first;
    for (int i = 0; i < 3000; ++i) {
        std::string key;
        // Lengths go up to 13, two more than any stored key has, so that some lookups run past the
        // end of stored keys.
        size_t length = rng() % 14;
        for (size_t j = 0; j < length; ++j) key += alphabet[rng() % (sizeof alphabet - 1)];
        const char *text = g.find(key);
        // count is asked first because want[key] would insert a missing key and spoil the
        // comparison with the entries read back.
        if (want.count(key))
            EXPECT_EQ(found(text), want[key]);
        else
            EXPECT_EQ(text, nullptr) << key;
    }
    std::vector<zqtextdb::Entry> back;
    std::string error;
    ASSERT_TRUE(zqtextdb::readImage(img, back, error)) << error;
    ASSERT_EQ(back.size(), want.size());
    // std::map orders strings by unsigned bytes, the same order in which the image lists its keys,
    // so both can be walked side by side.
    auto it = want.begin();
    for (size_t i = 0; i < back.size(); ++i, ++it) {
        EXPECT_EQ(back[i].key, it->first);
        EXPECT_EQ(back[i].text, it->second);
    }
}

TEST(TextDbFormat, CommittedImageReadsAlikeOnEveryTarget) {
    // Built on the development machine; the library must read it the same on
    // a big-endian or 32-bit target.
    std::string img = readFile(ZQ_SOURCE_DIR "/tests/textdb/data/texts.db");
    Guarded g(img);
    EXPECT_STREQ(g.find(""), "Device");
    // The literal is split after \xA7 because the a that follows is a hexadecimal digit and would
    // be taken into the escape.
    EXPECT_STREQ(g.find("page.sys.lang.fr"), "Fran\xC3\xA7" "ais");
    EXPECT_STREQ(g.find("err.tab"), "Column\tvalue");
    // A key with an empty text is found and gives an empty string, which callers can tell from the
    // null of a missing key.
    EXPECT_STREQ(g.find("err.empty"), "");
    EXPECT_EQ(g.find("page.sys.lang."), nullptr);
    std::vector<zqtextdb::Entry> entries;
    std::string error;
    ASSERT_TRUE(zqtextdb::readImage(img, entries, error)) << error;
    EXPECT_EQ(entries.size(), 37u);
    // Checks the two readers against each other: every key that the tool lists must give the same
    // text through the library's search.
    for (const auto &e : entries) EXPECT_EQ(found(g.find(e.key)), e.text) << e.key;
}

// ---------------------------------------------------------------- the search

TEST(TextDbSearch, ProperPrefixWithoutTextIsNotFound) {
    Guarded g(image({{"abc", "1"}, {"abd", "2"}}));
    EXPECT_EQ(g.find("a"), nullptr);
    EXPECT_EQ(g.find("ab"), nullptr); // a node of its own, without a text
    EXPECT_STREQ(g.find("abc"), "1");
    Guarded single(image({{"abc", "1"}}));
    EXPECT_EQ(single.find("ab"), nullptr); // ends inside the label
}

TEST(TextDbSearch, KeyRunningPastAStoredKeyIsNotFound) {
    Guarded g(image({{"abc", "1"}}));
    EXPECT_EQ(g.find("abcd"), nullptr);
    Guarded both(image({{"abc", "1"}, {"abcd", "2"}}));
    EXPECT_STREQ(both.find("abcd"), "2");
    // abc is a leaf in the first image but an inner node here, with abcd below it. It has to keep
    // its own text although it has a child.
    EXPECT_STREQ(both.find("abc"), "1");
    EXPECT_EQ(both.find("abcde"), nullptr);
}

TEST(TextDbSearch, SiblingChoiceAmongAMAndX) {
    Guarded g(image({{"apple", "A"}, {"mango", "M"}, {"xray", "X"}}));
    // p lies between m and x, so the walk stops at mango, the last child whose first byte is not
    // greater, and the label comparison then fails.
    EXPECT_EQ(g.find("pear"), nullptr); // compared with the m child
    EXPECT_EQ(g.find("0"), nullptr);    // before the first child
    EXPECT_EQ(g.find("zulu"), nullptr); // compared with the x child
    EXPECT_EQ(g.find("mangos"), nullptr);
    EXPECT_STREQ(g.find("apple"), "A");
    EXPECT_STREQ(g.find("mango"), "M");
    EXPECT_STREQ(g.find("xray"), "X");
}

TEST(TextDbSearch, SiblingChoiceComparesTheLastChildNotGreater) {
    // Rewrite the m child's label to begin with p but keep the children in
    // order (a, p, x): a key beginning with p now reaches that child, which
    // shows that the search takes the last child not greater than the key's
    // byte and compares its whole label.
    std::string img = image({{"apple", "A"}, {"mango", "M"}, {"xray", "X"}});
    // The mask strips the flags from the word and leaves the label's offset, which counts from the
    // root node; hence the 16 for the header when the string is indexed. Node 2 is mango, after
    // the root and apple.
    size_t label = getWord(img, nodeWord(2, 1)) & TEXTDB_LABEL_MASK;
    ASSERT_EQ(img[16 + label], 'm');
    img[16 + label] = 'p';
    Guarded g(img);
    EXPECT_STREQ(g.find("pango"), "M");
    // For m the last child not greater is now apple, so the old key is lost; pear does reach the
    // changed child but fails at its second byte, e against a.
    EXPECT_EQ(g.find("mango"), nullptr);
    EXPECT_EQ(g.find("pear"), nullptr);
    EXPECT_STREQ(g.find("xray"), "X");
}

TEST(TextDbSearch, EveryKeyIsFoundUpToTheLastNode) {
    // Each key of each database is looked up. In the first the labels and
    // texts take less room than a node, so the last node's position is the
    // bound the sibling walk must still reach: "b" ends its chain there.
    const Entries databases[] = {
        {{"a", ""}, {"b", ""}},
        {{"a", ""}, {"b", ""}, {"c", ""}},
        {{"", "r"}, {"ab", "X"}, {"ac", "Y"}, {"b", "Z"}},
        {{"apple", "A"}, {"mango", "M"}, {"xray", "X"}},
    };
    for (const Entries &entries : databases) {
        std::string img = image(entries);
        Guarded g(img);
        for (const auto &e : entries) EXPECT_EQ(found(g.find(e.first)), e.second) << "key '" << e.first << "'";
    }
    std::string tight = image(databases[0]);
    // The strings take fewer than 8 bytes here, so dividing what follows the header by the node
    // size gives exactly 3. The highest index is therefore 2, the node b, and a bound that stopped
    // one earlier would miss it.
    EXPECT_EQ((tight.size() - 16) / 8, 3u); // root, a, b: nothing after b counts as a node
}

TEST(TextDbSearch, EmptyKeyFindsTheRootsText) {
    Guarded g(image({{"", "root"}, {"a", "A"}}));
    EXPECT_STREQ(g.find(""), "root");
    EXPECT_STREQ(g.find("a"), "A");
    Guarded none(image({{"a", "A"}}));
    // Only the root can answer the empty key, and here it has a child but no text.
    EXPECT_EQ(none.find(""), nullptr);
}

TEST(TextDbSearch, NodeFlagIsReportedOnRequest) {
    std::string img = image({{"ab", "X"}, {"ac", "Y"}});
    // The flag is added to what the word holds, so the label offset of node 3, the c of "ac",
    // stays intact.
    putWord(img, nodeWord(3, 1), getWord(img, nodeWord(3, 1)) | TEXTDB_NODE_FLAG);
    Guarded g(img);
    int32_t flag = -1;
    EXPECT_STREQ(g.find("ac", &flag), "Y");
    EXPECT_EQ(flag, 1);
    EXPECT_STREQ(g.find("ab", &flag), "X");
    EXPECT_EQ(flag, 0);
    // Set to a value the search does not report, to show that a failed search leaves the caller's
    // variable alone.
    flag = -1;
    EXPECT_EQ(g.find("ad", &flag), nullptr);
    EXPECT_EQ(flag, -1);
}

TEST(TextDbSearch, NullTreeOrKeyFindsNothing) {
    // The size of 100 is plausible on purpose: the null tree has to be noticed by itself and not
    // through the size.
    EXPECT_EQ(findMmapVar(nullptr, 100, "a", nullptr), nullptr);
    Guarded g(kWorkedExample);
    EXPECT_EQ(findMmapVar(g.tree(), g.size(), nullptr, nullptr), nullptr);
}

// ---------------------------------------------------------- damaged databases

struct Damage {
    // The name labels failures and serves damaged() as a key; make builds the image only when it
    // is wanted.
    const char *name;
    std::function<std::string()> make;
};

// Applies the edit to a copy, so that each kind of damage starts from the intact example.
std::string workedWith(const std::function<void(std::string &)> &edit) {
    std::string img = kWorkedExample;
    edit(img);
    return img;
}

const std::vector<std::string> kProbeKeys = {
    "", "a", "ab", "ac", "ad", "abc", "b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "acY", std::string(300, 'a')};

// Each entry makes one damaged variant of the 59-byte example. Its nodes fill bytes 16 to 47, so
// nodeWord(3, 1) is 16 + 24 + 4 = 44. Offsets in nodes count from byte 16: the root's empty label
// is at 32, a at 33, b at 35 and c at 39, with Y at 41 and the last NUL at 42. Hence 43 is the
// first offset past the end, and cuts to 58 and 57 bytes lose the NUL and then the Y.
std::vector<Damage> damages() {
    return {
        {"TooShortForHeader", [] { return kWorkedExample.substr(0, 10); }},
        {"HeaderOnly", [] { return kWorkedExample.substr(0, 16); }},
        {"RootCutShort", [] { return kWorkedExample.substr(0, 23); }},
        {"RootOnlyWithChildPastEnd", [] { return kWorkedExample.substr(0, 24); }},
        {"CutInsideTheNodes", [] { return kWorkedExample.substr(0, 44); }},
        {"CutBeforeTheStrings", [] { return kWorkedExample.substr(0, 48); }},
        {"LastTextUnterminated", [] { return kWorkedExample.substr(0, 58); }},
        {"LastTextCut", [] { return kWorkedExample.substr(0, 57); }},
        {"RootChildPastEnd", [] { return workedWith([](std::string &i) { putWord(i, nodeWord(0, 0), 0xFFFFF); }); }},
        {"ChildIndexPastEnd", [] { return workedWith([](std::string &i) { putWord(i, nodeWord(1, 0), 5); }); }},
        {"LabelOffsetPastEnd",
         [] { return workedWith([](std::string &i) { putWord(i, nodeWord(1, 1), TEXTDB_LABEL_MASK); }); }},
        {"LabelOffsetJustPastEnd", [] { return workedWith([](std::string &i) { putWord(i, nodeWord(3, 1), 43); }); }},
        {"SiblingLabelPastEnd", [] { return workedWith([](std::string &i) { putWord(i, nodeWord(3, 1), 1000000); }); }},
        {"TextPastEnd",
         [] {
             // A text is addressed by its distance from the node's label. The label is at 39, so
             // 4095 leads far past the end at 43, while the distance 4 of the next entry lands
             // exactly on 43.
             return workedWith([](std::string &i) { putWord(i, nodeWord(3, 0), 0xFFFu << TEXTDB_DISTANCE_SHIFT); });
         }},
        {"TextJustPastEnd",
         [] { return workedWith([](std::string &i) { putWord(i, nodeWord(3, 0), 4u << TEXTDB_DISTANCE_SHIFT); }); }},
        {"RootTextPastEnd",
         [] {
             // The 1 keeps the root's child in place, so that only the empty key meets the bad
             // text and the other keys still descend.
             return workedWith([](std::string &i) { putWord(i, nodeWord(0, 0), 1 | 0xFFFu << TEXTDB_DISTANCE_SHIFT); });
         }},
        {"UnterminatedLabelAtEnd",
         [] {
             // The last node's label is the file's last byte, a c without a NUL.
             return workedWith([](std::string &i) {
                 // Offset 42 is byte 58 of the file, since offsets leave out the 16 bytes of the
                 // header.
                 putWord(i, nodeWord(3, 1), 42);
                 i[58] = 'c';
             });
         }},
        {"UnterminatedTextAtEnd", [] { return workedWith([](std::string &i) { i[58] = 'Z'; }); }},
        {"MoreSiblingsOnTheLastNode",
         [] { return workedWith([](std::string &i) { putWord(i, nodeWord(3, 1), 39 | TEXTDB_MORE_SIBLINGS); }); }},
        {"ChildLoopsToItself", [] { return workedWith([](std::string &i) { putWord(i, nodeWord(1, 0), 1); }); }},
        {"ChildLoopsToItselfWithText",
         [] {
             // The distance 1 from the label at 33 gives 34, the label's own NUL. Node 1 thus has
             // an empty text, and a key made only of the letter a finds it after going round the
             // loop once for each byte.
             return workedWith([](std::string &i) { putWord(i, nodeWord(1, 0), 1 | 1u << TEXTDB_DISTANCE_SHIFT); });
         }},
        {"ChildLoopsWithEmptyLabel",
         [] {
             // Node 1's label is the root's empty one and its child is itself:
             // without a guard the search would never advance.
             return workedWith([](std::string &i) {
                 putWord(i, nodeWord(1, 0), 1);
                 // 32 is the offset right behind the four nodes, where the root's empty label
                 // lies.
                 putWord(i, nodeWord(1, 1), 32);
             });
         }},
        {"ChildrenLoopBackToAnAncestor",
         [] { return workedWith([](std::string &i) { putWord(i, nodeWord(2, 0), 1); }); }},
        {"EndlessSiblings",
         [] {
             // 300 children of the root, all with the label a and all with
             // moreSiblings set.
             const uint32_t strings = 8 * 301;
             // 301 nodes of 8 bytes put the strings at offset 2408. They are just an a and a NUL,
             // and the zeroed nodes have neither child nor text until they are filled in below.
             std::string i = kWorkedExample.substr(0, 16) + std::string(strings, '\0') + std::string("a\0", 2);
             putWord(i, nodeWord(0, 0), 1);
             // One byte further is the NUL after the a, which serves the root as its empty label.
             putWord(i, nodeWord(0, 1), strings + 1);
             // Even the last of the 300 claims another sibling, so the walk has to stop at the end
             // of the nodes and not at a cleared flag.
             for (uint32_t n = 1; n <= 300; ++n) putWord(i, nodeWord(n, 1), strings | TEXTDB_MORE_SIBLINGS);
             return i;
         }},
        {"AllOnes", [] { return std::string(100, '\xff'); }},
        {"AllZeros", [] { return std::string(100, '\0'); }},
    };
}

std::string damaged(const std::string &name) {
    for (const Damage &d : damages())
        if (name == d.name) return d.make();
    // A misspelt name fails the test instead of quietly testing nothing; the empty string returned
    // is something Guarded can hold.
    ADD_FAILURE() << "no damage " << name;
    return std::string();
}

// A search that loops would hang the test; the alarm ends it as a failure.
class TextDbDamage : public ::testing::Test {
protected:
    // SIGALRM ends the whole process by default, so tests that would follow in the same process do
    // not run. TearDown cancels the alarm, which leaves each test 60 seconds of its own.
    void SetUp() override { alarm(60); }
    void TearDown() override { alarm(0); }
};

TEST_F(TextDbDamage, NoReadOutsideTheImage) {
    for (const Damage &d : damages()) {
        SCOPED_TRACE(d.name);
        std::string img = d.make();
        Guarded g(img);
        // The main check is silent: a read past the image hits the guard page and crashes. What is
        // asserted on top is that a text, if one is found, lies inside with its NUL; whether a key
        // is found is left open here.
        for (const std::string &key : kProbeKeys) {
            int32_t flag = 0;
            const char *text = g.find(key, &flag);
            if (text) EXPECT_TRUE(g.inside(text)) << key;
        }
        // The tool's reader refuses every one of them.
        std::vector<zqtextdb::Entry> entries;
        std::string error;
        // The reader's answer to the image of zeros is not asserted; for the other kinds it must
        // be a refusal.
        if (strcmp(d.name, "AllZeros") != 0) {
            EXPECT_FALSE(zqtextdb::readImage(img, entries, error)) << d.name;
            // rfind with position 0 can match only at the start, so this asks whether the message
            // begins with the prefix.
            EXPECT_EQ(error.rfind("damaged database: ", 0), 0u) << error;
        }
    }
}

TEST_F(TextDbDamage, KeysOutsideTheDamageAreStillFound) {
    Guarded lastLabel(damaged("UnterminatedLabelAtEnd"));
    // To choose b the walk looks at the first byte of c's label, which is still inside the image;
    // only a search for c has to read on to the missing NUL.
    EXPECT_STREQ(lastLabel.find("ab"), "X");
    EXPECT_EQ(lastLabel.find("ac"), nullptr);
    Guarded lastText(kWorkedExample.substr(0, 58));
    EXPECT_STREQ(lastText.find("ab"), "X");
    // Y itself is still there at byte 57, but its NUL was cut off, so the text is withheld.
    EXPECT_EQ(lastText.find("ac"), nullptr);
    Guarded sibling(workedWith([](std::string &i) { putWord(i, nodeWord(3, 1), 1000000); }));
    EXPECT_EQ(sibling.find("ab"), nullptr); // the scan past b reads c's label
    Guarded loop(workedWith([](std::string &i) { putWord(i, nodeWord(1, 0), 1 | 1u << TEXTDB_DISTANCE_SHIFT); }));
    // A self-loop consumes one key byte a step, so the search ends.
    EXPECT_NE(loop.find("aaaa"), nullptr);
}

TEST_F(TextDbDamage, EveryTruncationAndEveryByteFlip) {
    std::string img = image({{"page.main.title", "Main"},
                             {"page.main.text", "Welcome"},
                             {"page.net.ip", "IP"},
                             {"page.net.mask", "Mask"},
                             {"menu", "Menu"},
                             {"", "Root"}});
    std::map<std::string, std::string> want = {{"page.main.title", "Main"},
                                               {"page.main.text", "Welcome"},
                                               {"page.net.ip", "IP"},
                                               {"page.net.mask", "Mask"},
                                               {"menu", "Menu"},
                                               {"", "Root"}};
    std::vector<std::string> keys = {
        "page.main.title", "page.main.text", "page.net.ip", "page.net.mask", "menu", "", "page", "page.net.ipx", "x"};
    for (size_t length = 0; length < img.size(); ++length) {
        Guarded g(img.substr(0, length));
        for (const std::string &k : keys) {
            const char *text = g.find(k);
            // What a cut file still finds is whole: its NUL is inside.
            if (text) {
                EXPECT_TRUE(g.inside(text));
                EXPECT_EQ(text, want[k]) << "length " << length << " key " << k;
            }
        }
        std::vector<zqtextdb::Entry> entries;
        std::string error;
        if (length < 24) EXPECT_FALSE(zqtextdb::readImage(img.substr(0, length), entries, error));
    }
    // A search of another image between two images: a resumed search must
    // not take a path recorded in an earlier image at the same place.
    Guarded other(img);
    SearchPath path{};
    std::mt19937 rng(11);
    for (size_t at = 16; at < img.size(); ++at) {
        for (int round = 0; round < 8; ++round) {
            std::string bad = img;
            bad[at] = static_cast<char>(rng());
            Guarded g(bad);
            for (const std::string &k : keys) {
                const char *text = g.find(k);
                if (text) EXPECT_TRUE(g.inside(text));
            }
            // Resumed searches, the keys twice over, find what fresh ones
            // find, also where the damage leaves siblings out of order.
            findMmapVarResuming(&path, other.tree(), other.size(), "menu", 4);
            for (int pass = 0; pass < 2; ++pass)
                for (const std::string &k : keys)
                    EXPECT_EQ(findMmapVarResuming(&path, g.tree(), g.size(), k.c_str(), k.size()), g.find(k))
                        << "byte " << at << " key " << k;
            std::vector<zqtextdb::Entry> entries;
            std::string error;
            zqtextdb::readImage(bad, entries, error); // no crash, whatever it says
        }
    }
}

TEST_F(TextDbDamage, RandomImages) {
    std::mt19937 rng(3);
    for (int round = 0; round < 2000; ++round) {
        // Sizes run from 16 to 215 bytes, so some images hold the header but no complete root
        // node.
        std::string img(16 + rng() % 200, '\0');
        // A quarter of the bytes are drawn from 0 to 3. Small values make NULs and low indexes
        // more frequent, so that more searches get past the first bounds check.
        for (char &c : img) c = static_cast<char>(rng() % 4 == 0 ? rng() % 4 : rng());
        Guarded g(img);
        for (const std::string &k : kProbeKeys) {
            const char *text = g.find(k);
            if (text) EXPECT_TRUE(g.inside(text));
        }
        std::vector<zqtextdb::Entry> entries;
        std::string error;
        zqtextdb::readImage(img, entries, error);
    }
}

// ------------------------------------------------------------ load and unload

TEST_F(TextDbTest, LoadMapsTheWholeFileAndUnloadReleasesIt) {
    writeTextDb("etc/htmltext_de.db", {{"ab", "X"}, {"ac", "Y"}});
    const uint8_t *tree = nullptr;
    size_t size = 0;
    int32_t fd = loadMmapTree("etc/htmltext_de.db", &tree, &size);
    ASSERT_GE(fd, 0);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(size, 59u);
    // The tree pointer stands behind the 16-byte header, so stepping back 16 gives the start of
    // the mapping; the size covers the header as well.
    EXPECT_EQ(memcmp(tree - 16, kWorkedExample.data(), 59), 0);
    EXPECT_STREQ(findMmapVar(tree, size, "ac", nullptr), "Y");
    unloadMmapTree(fd, &tree, size);
    EXPECT_EQ(tree, nullptr);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);                     // closed
    // The first call has cleared the tree, and that makes the second one do nothing: the
    // descriptor number could belong to another file by then.
    unloadMmapTree(fd, &tree, size); // nothing when empty
}

TEST_F(TextDbTest, ResumedSearchBehindAPrefixOfEveryLength) {
    // The prefix a key shares with the one searched before is compared
    // eight bytes a step, and its tail as the eight bytes that end it: keys
    // that share 9 to 39 bytes (most not a multiple of eight) with their
    // neighbour and differ in the tail, or just behind it, find their own
    // texts in either order.
    Entries entries;
    std::vector<std::vector<std::string>> families;
    for (size_t shared = 9; shared < 40; ++shared) {
        std::string prefix = "k" + std::to_string(shared) + ".";
        prefix.resize(shared, 'm');
        std::vector<std::string> family;
        for (const char *rest : {"a", "b", "ab", "ba", "abcdefgh", "abcdefgi", "bbcdefgh", "abcdefghijklmnopq"})
            family.push_back(prefix + rest);
        // One byte less than the prefix, and the prefix itself.
        family.push_back(prefix.substr(0, shared - 1) + "z");
        family.push_back(prefix);
        for (const std::string &key : family) entries.push_back({key, "text of " + key});
        families.push_back(family);
    }
    writeTextDb("etc/htmltext_de.db", entries);
    const uint8_t *tree = nullptr;
    size_t size = 0;
    int32_t fd = loadMmapTree("etc/htmltext_de.db", &tree, &size);
    ASSERT_GE(fd, 0);
    SearchPath path{};
    for (const std::vector<std::string> &family : families) {
        for (const std::string &before : family) {
            for (const std::string &key : family) {
                findMmapVarResuming(&path, tree, size, before.c_str(), before.size());
                const char *text = findMmapVarResuming(&path, tree, size, key.c_str(), key.size());
                EXPECT_STREQ(text, ("text of " + key).c_str()) << before << " then " << key;
            }
        }
    }
    unloadMmapTree(fd, &tree, size);
}

TEST_F(TextDbTest, ResumedSearchesFindWhatAFreshSearchFinds) {
    // Keys that share prefixes of every length with the one before, found
    // or not, in and between runs of similar keys: a search that resumes
    // behind the shared prefix finds exactly what a search from the root
    // finds. A new mapping of the same size at the same place starts afresh.
    std::mt19937 rng(11);
    const char alphabet[] = "ab.1";
    Entries entries;
    std::map<std::string, std::string> want;
    while (want.size() < 400) {
        std::string key = "status.";
        size_t length = rng() % 9;
        for (size_t i = 0; i < length; ++i) key += alphabet[rng() % 4];
        want[key] = "text of " + key;
    }
    entries.assign(want.begin(), want.end());
    std::vector<std::string> keys;
    for (auto &e : want) keys.push_back(e.first);
    for (int i = 0; i < 2000; ++i) {
        std::string key = keys[rng() % keys.size()];
        if (rng() % 3 == 0) key.resize(rng() % (key.size() + 1));
        if (rng() % 3 == 0) key += alphabet[rng() % 4];
        keys.push_back(key);
    }
    keys.push_back(std::string(200, 'a'));
    keys.push_back(std::string(200, 'a') + "b");
    // The walk is the running record's, which an unload forgets.
    inpr = create();
    ASSERT_NE(inpr, nullptr);
    for (int round = 0; round < 2; ++round) {
        writeTextDb("etc/htmltext_de.db", round == 0 ? entries : Entries{{"status.a", "other"}});
        const uint8_t *tree = nullptr;
        size_t size = 0;
        int32_t fd = loadMmapTree("etc/htmltext_de.db", &tree, &size);
        ASSERT_GE(fd, 0);
        for (const std::string &key : keys) {
            const char *fresh = findMmapVar(tree, size, key.c_str(), nullptr);
            const char *resumed = findMmapVarResuming(&inpr->textSearch, tree, size, key.c_str(), strlen(key.c_str()));
            EXPECT_EQ(resumed, fresh) << key;
        }
        unloadMmapTree(fd, &tree, size);
        EXPECT_EQ(inpr->textSearch.tree, nullptr);
    }
    inpr = nullptr;
}

TEST_F(TextDbTest, LoadRefusesFilesTooShortForHeaderAndRoot) {
    // Below 24 bytes there is no room for the header and the root node: such a
    // file is refused at load, like an empty file that cannot be mapped.
    for (size_t length : {0, 1, 16, 23}) {
        writeFile("etc/short.db", kWorkedExample.substr(0, length));
        // Preset to values that cannot be results, to show that a refused load clears both outputs
        // and does not just leave them.
        const uint8_t *tree = reinterpret_cast<const uint8_t *>(1);
        size_t size = 99;
        EXPECT_EQ(loadMmapTree("etc/short.db", &tree, &size), -1) << length;
        EXPECT_EQ(tree, nullptr);
        EXPECT_EQ(size, 0u);
    }
    // 24 bytes are accepted: a root node whose damage the search copes with.
    writeFile("etc/short.db", kWorkedExample.substr(0, 24));
    const uint8_t *tree = nullptr;
    size_t size = 0;
    int32_t fd = loadMmapTree("etc/short.db", &tree, &size);
    ASSERT_GE(fd, 0);
    // The root still names node 1 as its child, but the file ends before it, so the search gives
    // up without reading there.
    EXPECT_EQ(findMmapVar(tree, size, "ab", nullptr), nullptr);
    unloadMmapTree(fd, &tree, size);
}

TEST_F(TextDbTest, LoadRefusesMissingFilesAndDirectories) {
    const uint8_t *tree = nullptr;
    size_t size = 0;
    EXPECT_EQ(loadMmapTree("etc/missing.db", &tree, &size), -1);
    // A directory can be opened for reading but not mapped, so a successful open alone must not
    // count.
    EXPECT_EQ(loadMmapTree("etc", &tree, &size), -1);
    EXPECT_EQ(tree, nullptr);
}

TEST_F(TextDbTest, DamagedFileOnAPageBoundary) {
    // A file that fills whole pages ends where the mapping ends: its last
    // label runs up to the last byte without a NUL.
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::string img = kWorkedExample;
    img.resize(page, 'c');
    putWord(img, nodeWord(3, 1), static_cast<uint32_t>(page - 16 - 10));
    writeFile("etc/htmltext_de.db", img);
    ASSERT_EQ(ZQ_Interpreter_SetLanguage("de"), 0);
    EXPECT_EQ(htmlDB.size, page);
    EXPECT_STREQ(lookupDBField("ab"), "X");
    EXPECT_EQ(findMmapVar(htmlDB.tree, htmlDB.size, "ac", nullptr), nullptr);
    EXPECT_EQ(findMmapVar(htmlDB.tree, htmlDB.size, "acccccccccccccccccccccc", nullptr), nullptr);
    // The resumed search reads labels eight bytes a step: none of them past the end.
    SearchPath path{};
    for (const char *key : {"ab", "ac", "acccccccc", "acccccccccccccccccccccc"})
        EXPECT_EQ(findMmapVarResuming(&path, htmlDB.tree, htmlDB.size, key, strlen(key)), lookupDBField(key)) << key;
}

// ------------------------------------------------------ lookup with fallback

TEST_F(TextDbTest, FallbackOpensAtTheFirstMissingKey) {
    writeTextDb("etc/htmltext_de.db", {{"a", "A-de"}});
    writeTextDb("etc/htmltext.db", {{"b", "B-fallback"}, {"a", "A-fallback"}});
    // A relative link target is resolved from the link's own directory, so from var/ it takes the
    // ../ to reach etc/.
    ASSERT_EQ(symlink("../etc/htmltext_de.db", "var/htmltext.db"), 0);
    create(); // opens the log
    size_t mark = logMark();
    EXPECT_EQ(found(lookupDBField("a")), "A-de");
    // A key found in the current database must not open the fallback, even though the fallback has
    // the same key.
    EXPECT_EQ(htmlFallbackDB.tree, nullptr);
    EXPECT_EQ(logSince(mark), "");
    EXPECT_EQ(found(lookupDBField("b")), "B-fallback");
    EXPECT_EQ(logSince(mark),
              "vexlo - Language entries not found for current language. Fallback database (./etc/htmltext.db) "
              "successfully opened\n"
              "vexlo - Fallback for DB-Field {?b?}\n");
    mark = logMark();
    // A key missing from both databases is logged as well: the message records that the fallback
    // was asked and not that it had an answer. The line about opening it does not come again.
    EXPECT_EQ(lookupDBField("c"), nullptr);
    EXPECT_EQ(found(lookupDBField("b")), "B-fallback");
    EXPECT_EQ(logSince(mark), "vexlo - Fallback for DB-Field {?c?}\n"
                              "vexlo - Fallback for DB-Field {?b?}\n");
}

TEST_F(TextDbTest, FirstLookupSelectsTheDefaultDatabase) {
    writeTextDb("etc/htmltext_de.db", {{"a", "A-de"}});
    ASSERT_EQ(symlink("../etc/htmltext_de.db", "var/htmltext.db"), 0);
    EXPECT_EQ(htmlDB.tree, nullptr);
    // Nobody has called SetLanguage: the lookup itself sees that no database is loaded and selects
    // the default through the link in var/.
    EXPECT_EQ(found(lookupDBField("a")), "A-de");
    EXPECT_NE(htmlDB.tree, nullptr);
    EXPECT_EQ(std::string(htmlDB.path), real("etc/htmltext_de.db"));
    // The default has no code of its own, so the language stays empty although the file's name
    // contains one.
    EXPECT_STREQ(htmlDB.lang, "");
}

TEST_F(TextDbTest, MissingFallbackFileIsTriedAtEveryMissingKey) {
    writeTextDb("etc/htmltext_de.db", {{"a", "A-de"}});
    ASSERT_EQ(ZQ_Interpreter_SetLanguage("de"), 0);
    create();
    size_t mark = logMark();
    EXPECT_EQ(lookupDBField("x"), nullptr);
    // The failure is not remembered: the second missing key tries the file again and logs again,
    // while the lookup of a that follows adds nothing.
    EXPECT_EQ(lookupDBField("y"), nullptr);
    EXPECT_EQ(found(lookupDBField("a")), "A-de");
    EXPECT_EQ(logSince(mark), "vexlo - ERROR - requested open/mmap of fallback database (./etc/htmltext.db) failed!\n"
                              "vexlo - ERROR - requested open/mmap of fallback database (./etc/htmltext.db) failed!\n");
    // Once it appears, the next missing key opens it.
    writeTextDb("etc/htmltext.db", {{"x", "X-fallback"}});
    EXPECT_EQ(found(lookupDBField("x")), "X-fallback");
}

TEST_F(TextDbTest, NoDatabaseAtAllConsultsTheFallback) {
    writeTextDb("etc/htmltext.db", {{"a", "A-fallback"}});
    create();
    size_t mark = logMark();
    EXPECT_EQ(found(lookupDBField("a")), "A-fallback");
    // The order of the messages shows the path taken: the default selection fails first, and only
    // then is the fallback opened and asked.
    EXPECT_EQ(logSince(mark), "vexlo - ERROR could not resolve link './var/htmltext.db'\n"
                              "vexlo - Language entries not found for current language. Fallback database "
                              "(./etc/htmltext.db) successfully opened\n"
                              "vexlo - Fallback for DB-Field {?a?}\n");
}

TEST_F(TextDbTest, LanguageSwitchLeavesTheFallbackLoaded) {
    writeTextDb("etc/htmltext_de.db", {{"a", "A-de"}});
    writeTextDb("etc/htmltext_fr.db", {{"a", "A-fr"}});
    writeTextDb("etc/htmltext.db", {{"f", "F"}});
    ASSERT_EQ(ZQ_Interpreter_SetLanguage("de"), 0);
    // Keeps a pointer into the fallback's mapping across the switch. It stays usable only because
    // a language change replaces the current database and leaves the fallback alone.
    const char *fallbackText = lookupDBField("f");
    const uint8_t *fallbackTree = htmlFallbackDB.tree;
    ASSERT_EQ(ZQ_Interpreter_SetLanguage("fr"), 0);
    EXPECT_EQ(found(lookupDBField("a")), "A-fr");
    EXPECT_EQ(htmlFallbackDB.tree, fallbackTree);
    EXPECT_STREQ(fallbackText, "F"); // still mapped
}

// ---------------------------------------------------------- language selection

TEST_F(TextDbTest, TwoCharacterCodeSelectsItsFile) {
    writeTextDb("etc/htmltext_de.db", {{"a", "A-de"}});
    create();
    size_t mark = logMark();
    EXPECT_EQ(ZQ_Interpreter_SetLanguage("de"), 0);
    EXPECT_EQ(std::string(htmlDB.path), real("etc/htmltext_de.db"));
    EXPECT_STREQ(htmlDB.lang, "de");
    EXPECT_EQ(found(lookupDBField("a")), "A-de");
    // The same code again: nothing is reloaded, although the file has been
    // replaced meanwhile.
    const uint8_t *tree = htmlDB.tree;
    int32_t fd = htmlDB.fd;
    // If the second call loaded the file again, the new text would show up; the unchanged tree,
    // descriptor and text together prove that it does not.
    replaceDb("etc/htmltext_de.db", {{"a", "A-new"}});
    EXPECT_EQ(ZQ_Interpreter_SetLanguage("de"), 0);
    EXPECT_EQ(htmlDB.tree, tree);
    EXPECT_EQ(htmlDB.fd, fd);
    EXPECT_EQ(found(lookupDBField("a")), "A-de");
    EXPECT_EQ(logSince(mark), "");
}

TEST_F(TextDbTest, AnyTwoBytesMakeACode) {
    // The code goes into the file name unchecked for letters; its length is what counts.
    writeTextDb("etc/htmltext_x-.db", {{"a", "A"}});
    EXPECT_EQ(ZQ_Interpreter_SetLanguage("x-"), 0);
    EXPECT_STREQ(htmlDB.lang, "x-");
}

TEST_F(TextDbTest, OtherLengthsAreRefused) {
    writeTextDb("etc/htmltext_de.db", {{"a", "A-de"}});
    ASSERT_EQ(ZQ_Interpreter_SetLanguage("de"), 0);
    create();
    size_t mark = logMark();
    const uint8_t *tree = htmlDB.tree;
    EXPECT_EQ(ZQ_Interpreter_SetLanguage("deu"), -1);
    EXPECT_EQ(ZQ_Interpreter_SetLanguage("d"), -1);
    EXPECT_EQ(ZQ_Interpreter_SetLanguage("de_DE"), -1);
    // Each refusal logs the code as it was given, and none of them touches the database in use.
    EXPECT_EQ(logSince(mark), "vexlo - ERROR invalid language request for 'deu'\n"
                              "vexlo - ERROR invalid language request for 'd'\n"
                              "vexlo - ERROR invalid language request for 'de_DE'\n");
    EXPECT_EQ(htmlDB.tree, tree);
    EXPECT_STREQ(htmlDB.lang, "de");
    EXPECT_EQ(found(lookupDBField("a")), "A-de");
}

TEST_F(TextDbTest, NullAndEmptySelectTheDefault) {
    writeTextDb("etc/htmltext_de.db", {{"a", "A-de"}});
    writeTextDb("etc/htmltext_fr.db", {{"a", "A-fr"}});
    ASSERT_EQ(symlink("../etc/htmltext_fr.db", "var/htmltext.db"), 0);
    ASSERT_EQ(ZQ_Interpreter_SetLanguage("de"), 0);
    // Null and the empty string both go to the link, here to the French file. The German one is
    // selected in between, so that each call has a real switch to make.
    EXPECT_EQ(ZQ_Interpreter_SetLanguage(nullptr), 0);
    EXPECT_EQ(found(lookupDBField("a")), "A-fr");
    EXPECT_EQ(std::string(htmlDB.path), real("etc/htmltext_fr.db"));
    EXPECT_STREQ(htmlDB.lang, "");
    ASSERT_EQ(ZQ_Interpreter_SetLanguage("de"), 0);
    EXPECT_EQ(ZQ_Interpreter_SetLanguage(""), 0);
    EXPECT_EQ(found(lookupDBField("a")), "A-fr");
    EXPECT_STREQ(htmlDB.lang, "");
}

TEST_F(TextDbTest, DefaultLinkToTheCurrentFileDoesNotReload) {
    writeTextDb("etc/htmltext_de.db", {{"a", "A-de"}});
    ASSERT_EQ(symlink("../etc/htmltext_de.db", "var/htmltext.db"), 0);
    create();
    size_t mark = logMark();
    // Selection compares resolved paths: the code de and the link both lead to the same file, so
    // whichever comes second finds it loaded already.
    ASSERT_EQ(ZQ_Interpreter_SetLanguage("de"), 0);
    const uint8_t *tree = htmlDB.tree;
    replaceDb("etc/htmltext_de.db", {{"a", "A-new"}});
    EXPECT_EQ(ZQ_Interpreter_SetLanguage(nullptr), 0);
    EXPECT_EQ(ZQ_Interpreter_SetLanguage(""), 0);
    EXPECT_EQ(htmlDB.tree, tree);
    EXPECT_STREQ(htmlDB.lang, "de"); // nothing changes, not even the code
    EXPECT_EQ(found(lookupDBField("a")), "A-de");
    // And the other way round: the code of the file the default points to.
    resetProcess();
    // The reset has emptied the state, so this call does load the file, now the replaced one. The
    // code de then resolves to the path already loaded and the language stays empty.
    ASSERT_EQ(ZQ_Interpreter_SetLanguage(nullptr), 0);
    tree = htmlDB.tree;
    EXPECT_EQ(ZQ_Interpreter_SetLanguage("de"), 0);
    EXPECT_EQ(htmlDB.tree, tree);
    EXPECT_STREQ(htmlDB.lang, "");
    EXPECT_EQ(logSince(mark), "");
}

TEST_F(TextDbTest, MissingLanguageFileKeepsThePreviousOne) {
    writeTextDb("etc/htmltext_de.db", {{"a", "A-de"}});
    ASSERT_EQ(ZQ_Interpreter_SetLanguage("de"), 0);
    create();
    size_t mark = logMark();
    EXPECT_EQ(ZQ_Interpreter_SetLanguage("xx"), -1);
    // The file is looked up before the loaded one is given up, so a failure here costs nothing.
    EXPECT_EQ(logSince(mark), "vexlo - ERROR could not resolve link './etc/htmltext_xx.db'\n");
    EXPECT_STREQ(htmlDB.lang, "de");
    EXPECT_EQ(found(lookupDBField("a")), "A-de");
}

TEST_F(TextDbTest, DanglingDefaultLinkCannotBeResolved) {
    ASSERT_EQ(symlink("../etc/htmltext_zz.db", "var/htmltext.db"), 0);
    create();
    size_t mark = logMark();
    // The link itself exists but its target does not, so it has no real path to resolve to.
    EXPECT_EQ(ZQ_Interpreter_SetLanguage(nullptr), -1);
    EXPECT_EQ(ZQ_Interpreter_SetLanguage(""), -1);
    EXPECT_EQ(logSince(mark), "vexlo - ERROR could not resolve link './var/htmltext.db'\n"
                              "vexlo - ERROR could not resolve link './var/htmltext.db'\n");
    EXPECT_EQ(htmlDB.tree, nullptr);
}

TEST_F(TextDbTest, FailedLoadKeepsTheEarlierTexts) {
    writeTextDb("etc/htmltext_de.db", {{"a", "A-de"}});
    writeFile("etc/htmltext_fr.db", "");                           // cannot be mapped
    writeFile("etc/htmltext_it.db", kWorkedExample.substr(0, 20)); // too short
    ASSERT_EQ(symlink("../etc/htmltext_fr.db", "var/htmltext.db"), 0);
    ASSERT_EQ(ZQ_Interpreter_SetLanguage("de"), 0);
    // The pointer is kept to compare addresses later: the same address means the mapping was never
    // replaced, not even by an equal one.
    const char *before = lookupDBField("a");
    create();
    size_t mark = logMark();
    // Unlike a missing file, these two resolve to a path, so the failure comes one step later, at
    // the load, and has a message of its own.
    EXPECT_EQ(ZQ_Interpreter_SetLanguage("fr"), -1);
    EXPECT_EQ(ZQ_Interpreter_SetLanguage("it"), -1);
    EXPECT_EQ(ZQ_Interpreter_SetLanguage(nullptr), -1);
    EXPECT_EQ(ZQ_Interpreter_SetLanguage(""), -1);
    std::string fr = real("etc/htmltext_fr.db"), it = real("etc/htmltext_it.db");
    // The last two messages differ only in the name of the request: null is logged as *default*
    // and the empty string as itself.
    EXPECT_EQ(logSince(mark), "vexlo - ERROR database file " + fr + " not found for requested language 'fr'\n" +
                                  "vexlo - ERROR database file " + it + " not found for requested language 'it'\n" +
                                  "vexlo - ERROR database file " + fr +
                                  " not found for requested language '*default*'\n" + "vexlo - ERROR database file " +
                                  fr + " not found for requested language ''\n");
    EXPECT_STREQ(htmlDB.lang, "de");
    EXPECT_EQ(std::string(htmlDB.path), real("etc/htmltext_de.db"));
    EXPECT_EQ(lookupDBField("a"), before);
    EXPECT_STREQ(before, "A-de");
}

TEST_F(TextDbTest, SwitchLoadsTheNewFileAndReleasesTheOld) {
    writeTextDb("etc/htmltext_de.db", {{"a", "A-de"}});
    writeTextDb("etc/htmltext_fr.db", {{"a", "A-fr"}});
    ASSERT_EQ(ZQ_Interpreter_SetLanguage("de"), 0);
    // open hands out the lowest free number. Had the old file been closed first, the new one would
    // most likely have got this same number, so a different one shows that the new file was open
    // before the old was released.
    int32_t oldFd = htmlDB.fd;
    ASSERT_EQ(ZQ_Interpreter_SetLanguage("fr"), 0);
    EXPECT_EQ(found(lookupDBField("a")), "A-fr");
    EXPECT_STREQ(htmlDB.lang, "fr");
    EXPECT_EQ(std::string(htmlDB.path), real("etc/htmltext_fr.db"));
    // The old descriptor was closed after the new file was opened.
    EXPECT_NE(htmlDB.fd, oldFd);
    EXPECT_EQ(fcntl(oldFd, F_GETFD), -1);
}

TEST_F(TextDbTest, WorksWithoutAnInterpreterOrLog) {
    unlink("proc/cmdline");
    writeTextDb("etc/htmltext_de.db", {{"a", "A-de"}});
    EXPECT_EQ(ZQ_Interpreter_SetLanguage("de"), 0);
    // This request is refused with a message when a log is open. Without one the message must
    // vanish, and no log file may be created for it.
    EXPECT_EQ(ZQ_Interpreter_SetLanguage("xyz"), -1);
    EXPECT_EQ(found(ZQ_Interpreter_LookupDBField("a")), "A-de");
    EXPECT_FALSE(fileExists("var/log/vexlo_interpreter.log"));
}

// --------------------------------------------------------- exported lookup

TEST_F(TextDbTest, ModeTwoDecoratesInOneSharedBuffer) {
    setCmdline("tooltip=2\n");
    writeTextDb("etc/htmltext_de.db", {{"greet", "Hello"}, {"bye", "Goodbye"}});
    ASSERT_EQ(ZQ_Interpreter_SetLanguage("de"), 0);
    const char *first = ZQ_Interpreter_LookupDBField("greet");
    EXPECT_EQ(found(first), "-=Hello {?greet?}=-");
    const char *second = ZQ_Interpreter_LookupDBField("bye");
    // Both calls return the same address, so a caller that wants to keep a text has to copy it
    // before the next lookup.
    EXPECT_EQ(second, first);
    EXPECT_EQ(found(first), "-=Goodbye {?bye?}=-");
    EXPECT_EQ(ZQ_Interpreter_LookupDBField("missing"), nullptr);
    EXPECT_EQ(found(first), "-=Goodbye {?bye?}=-"); // a missing key leaves the buffer
}

TEST_F(TextDbTest, DecorationIsCutAt383Bytes) {
    setCmdline("tooltip=2\n");
    writeTextDb("etc/htmltext_de.db", {{"long", std::string(500, 'x')}});
    ASSERT_EQ(ZQ_Interpreter_SetLanguage("de"), 0);
    std::string text = found(ZQ_Interpreter_LookupDBField("long"));
    // 2 bytes for the opening -= and 381 of the text make 383; the key and the closing mark no
    // longer fit and are dropped.
    EXPECT_EQ(text, "-=" + std::string(381, 'x'));
}

TEST_F(TextDbTest, OtherModesReturnThePlainText) {
    writeTextDb("etc/htmltext_de.db", {{"greet", "Hello"}});
    ASSERT_EQ(ZQ_Interpreter_SetLanguage("de"), 0);
    const char *plain = lookupDBField("greet");
    for (const char *cmdline : {"tooltip=0\n", "tooltip=1\n", "quiet\n", "tooltip=7\n"}) {
        setCmdline(cmdline);
        // Equal pointers show that the text is returned straight from the mapping, without a copy.
        // The settings cover no mode, the modes 0 and 1, and the illegal 7.
        EXPECT_EQ(ZQ_Interpreter_LookupDBField("greet"), plain) << cmdline;
    }
    unlink("proc/cmdline");
    EXPECT_EQ(ZQ_Interpreter_LookupDBField("greet"), plain);
}

TEST_F(TextDbTest, ModeIsReadAfreshAtEveryCall) {
    // The interpreter was created in mode 0; the exported lookup does not use
    // the interpreter's mode but the command line at the call.
    writeTextDb("etc/htmltext_de.db", {{"greet", "Hello"}});
    ASSERT_EQ(ZQ_Interpreter_SetLanguage("de"), 0);
    create();
    setCmdline("tooltip=2\n");
    EXPECT_EQ(found(ZQ_Interpreter_LookupDBField("greet")), "-=Hello {?greet?}=-");
    setCmdline("tooltip=0\n");
    EXPECT_EQ(found(ZQ_Interpreter_LookupDBField("greet")), "Hello");
    // Reading the command line logs its messages while the log is open.
    size_t mark = logMark();
    setCmdline("tooltip=9\n");
    EXPECT_EQ(found(ZQ_Interpreter_LookupDBField("greet")), "Hello");
    setCmdline("quiet\n");
    EXPECT_EQ(found(ZQ_Interpreter_LookupDBField("greet")), "Hello");
    EXPECT_EQ(ZQ_Interpreter_LookupDBField(nullptr), nullptr);
    // Only two messages for three lookups: the null key returns before the command line is read,
    // or the missing setting would have been logged a second time.
    EXPECT_EQ(logSince(mark), "vexlo - $HTML_TOOLTIPS is set to illegal value 9, resetting to 0 (no tooltips)\n"
                              "vexlo - $HTML_TOOLTIPS is not set!\n");
}

TEST_F(TextDbTest, ResetProcessUnloadsBothDatabases) {
    writeTextDb("etc/htmltext_de.db", {{"a", "A"}});
    writeTextDb("etc/htmltext.db", {{"b", "B"}});
    ASSERT_EQ(ZQ_Interpreter_SetLanguage("de"), 0);
    // b is only in the fallback, so this lookup is what loads the second database for the reset to
    // release.
    EXPECT_EQ(found(lookupDBField("b")), "B");
    resetProcess();
    EXPECT_EQ(htmlDB.tree, nullptr);
    EXPECT_EQ(htmlFallbackDB.tree, nullptr);
    // The path has to be cleared along with the mapping, because a selection that resolves to the
    // recorded path does not load again. The lookup below shows that the file is mapped afresh.
    EXPECT_STREQ(htmlDB.path, "");
    ASSERT_EQ(ZQ_Interpreter_SetLanguage("de"), 0);
    EXPECT_EQ(found(lookupDBField("a")), "A");
}

} // namespace
