// SPDX-License-Identifier: MIT
#include "zqtest.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "dbformat.h"

namespace zqtest {

// The callbacks are plain functions without a context pointer and find the test's host through
// this. It must be set whenever the library may call back.
TestHost *TestHost::current = nullptr;

// A file that cannot be opened reads as an empty string; use fileExists to tell the two apart.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// stat follows links, so a link whose target is gone counts as not existing.
bool fileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Makes one level after the other: "var/log" makes "var/", then "var/log/". The result of mkdir is
// ignored because a level often exists already.
static void makeDirs(const std::string &dir) {
    std::string partial;
    std::stringstream ss(dir);
    std::string piece;
    if (!dir.empty() && dir[0] == '/') partial = "/";
    while (std::getline(ss, piece, '/')) {
        if (piece.empty()) continue;
        partial += piece + "/";
        mkdir(partial.c_str(), 0755);
    }
}

// An existing file is replaced. The stream closes on return, so the data can be read back at once.
void writeFile(const std::string &path, const std::string &data) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) makeDirs(path.substr(0, slash));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// ASSERT_TRUE needs a function returning void; when the image cannot be built, the failure is
// recorded and no file is written.
void writeTextDb(const std::string &path, const std::vector<std::pair<std::string, std::string>> &entries) {
    std::vector<zqtextdb::Entry> list;
    for (auto &e : entries) list.push_back({e.first, e.second});
    std::string image, error;
    ASSERT_TRUE(zqtextdb::buildImage(list, image, error)) << error;
    writeFile(path, image);
}

static void removeTree(const std::string &path) {
    DIR *dir = opendir(path.c_str());
    if (dir) {
        while (struct dirent *e = readdir(dir)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            std::string child = path + "/" + e->d_name;
            struct stat st;
            // lstat looks at the link itself, so a link to a directory is unlinked and the tree it
            // points to is left alone.
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                removeTree(child);
            else
                unlink(child.c_str());
        }
        closedir(dir);
    }
    // rmdir takes only an empty directory, so it has to follow the loop.
    rmdir(path.c_str());
}

ScratchRoot::ScratchRoot() {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) oldCwd_ = cwd;
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char templ[] = "/tmp/zqroot.XXXXXX";
    char *dir = mkdtemp(templ);
    if (!dir) abort();
    path_ = dir;
    if (chdir(dir) != 0) abort();
    // These paths are relative and land in the scratch directory only because chdir came first.
    makeDirs("proc");
    makeDirs("var/log");
    makeDirs("etc");
}

ScratchRoot::~ScratchRoot() {
    // Leaves the directory before deleting it; path_ is absolute, so it still holds from the old
    // one.
    if (!oldCwd_.empty() && chdir(oldCwd_.c_str()) != 0) abort();
    removeTree(path_);
}

// The length is given because the text starts with a zero byte, where a plain C string would end.
// That byte keeps it apart from a field reading "null".
const std::string kNullField("\0null", 5);

// The row and its fields are separate heap blocks, as freeRows expects. calloc leaves the links
// and unused fields null. Fields past the 35th are dropped, and strdup ends a field at its first
// zero byte.
static QueryRow *makeRow(const Row &fields) {
    QueryRow *row = static_cast<QueryRow *>(calloc(1, sizeof(QueryRow)));
    row->fieldCount = static_cast<int32_t>(fields.size() > 35 ? 35 : fields.size());
    for (int32_t i = 0; i < row->fieldCount; ++i)
        row->fields[i] = fields[i] == kNullField ? nullptr : strdup(fields[i].c_str());
    return row;
}

// With a buffer of 10 bytes, pieces of 4, 5, 3 and 12 bytes give writes of 9, 3 and 12. The 3 does
// not fit after the 9, and the 12 is too large to be held.
std::vector<std::string> coalesced(const std::vector<std::string> &pieces) {
    const size_t size = ZQ_OUTPUT_BUFFER;
    std::vector<std::string> writes;
    std::string held;
    for (const std::string &p : pieces) {
        if (size == 0) {
            if (!p.empty()) writes.push_back(p);
            continue;
        }
        // A piece that fills the buffer exactly is still held: 4 and 6 bytes with a size of 10 go
        // out as one write.
        if (held.size() + p.size() > size) {
            if (!held.empty()) writes.push_back(held);
            held.clear();
            if (p.size() > size) {
                writes.push_back(p);
                continue;
            }
        }
        held += p;
    }
    if (!held.empty()) writes.push_back(held);
    return writes;
}

// Goes back to the first row, so a pointer to any row of the list will do, and null does nothing.
void freeRows(QueryRow *row) {
    while (row && row->prev) row = row->prev;
    while (row) {
        QueryRow *next = row->next;
        for (int32_t i = 0; i < row->fieldCount && i < 35; ++i) free(row->fields[i]);
        free(row);
        row = next;
    }
}

static int32_t hostOpen(ZQ_Interpreter *interp, const char *path) {
    TestHost *h = TestHost::current;
    // Recorded before the limit is checked, so failed opens count as well. With openLimit 2 the
    // third and later calls return -1.
    h->opened.push_back(path);
    if (h->onOpen) h->onOpen(interp, path);
    if (h->openLimit >= 0 && static_cast<int>(h->opened.size()) > h->openLimit) return -1;
    return open(path, O_RDONLY);
}

static int32_t hostQuery(ZQ_Interpreter *interp, int32_t mode, const char *name, QueryRow **list,
                         int32_t *handover) {
    TestHost *h = TestHost::current;
    h->queryCalls.push_back({mode, name});
    // Runs before the lookup, so a test can set or change the answer from inside the call.
    if (h->onQuery) h->onQuery(interp, name);
    auto it = h->queries.find(name);
    // A name without an answer succeeds and leaves list and handover as the caller set them.
    if (it == h->queries.end()) return 0;
    const QueryAnswer &a = it->second;
    if (a.result != 0 && !a.storeOnFailure) return a.result;
    std::vector<QueryRow *> rows;
    for (const Row &r : a.rows) rows.push_back(makeRow(r));
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) rows[i]->prev = rows[i - 1];
        if (i + 1 < rows.size()) rows[i]->next = rows[i + 1];
    }
    if (!rows.empty()) {
        // An index past the end falls back to the first row. A row other than the first is
        // returned with its prev links set, so the rows before it can still be reached.
        size_t pick = a.returnRow < 0 ? rows.size() - 1 : static_cast<size_t>(a.returnRow);
        *list = rows[pick < rows.size() ? pick : 0];
    }
    *handover = a.handover ? 1 : 0;
    // Rows of a failed call stay the host's, handed over or not.
    if ((!a.handover || a.result != 0) && !rows.empty()) h->keptLists.push_back(rows);
    return a.result;
}

static int32_t hostError(ZQ_Interpreter *interp, const char **message) {
    TestHost *h = TestHost::current;
    if (h->onError) h->onError(interp);
    // The pending error is not cleared here, so each later call reports it again until the test
    // resets it.
    if (!h->errorPending) return 0;
    *message = h->errorNull ? nullptr : h->errorMessage.c_str();
    return 1;
}

TestHost::TestHost() { current = this; }

TestHost::~TestHost() {
    // Each entry holds the rows of one list, so freeing from its first row covers them all.
    for (auto &rows : keptLists) freeRows(rows.empty() ? nullptr : rows[0]);
    // A host made later may have taken over as current, and it must stay so.
    if (current == this) current = nullptr;
}

// The functions answer for the current host, which need not be the one this was called on.
ZQ_Callbacks TestHost::callbacks() const { return ZQ_Callbacks{hostOpen, hostQuery, hostError}; }

std::string logText() { return readFile("var/log/vexlo_interpreter.log"); }

std::string normalizedLog() {
    // Built once and reused. Only the digits change, so the wording of the statistics is still
    // compared.
    static const std::regex times("Real Time [0-9]+ms, User Time [0-9]+ms, System Time [0-9]+ms");
    return std::regex_replace(logText(), times, "Real Time Nms, User Time Nms, System Time Nms");
}

int32_t render(ZQ_Interpreter *interp, const char *path, std::string *page) {
    int fd = memfd_create("page", 0);
    if (fd < 0) abort();
    int32_t result = ZQ_Interpreter_Run(interp, path, fd);
    if (page) {
        off_t size = lseek(fd, 0, SEEK_END);
        page->assign(static_cast<size_t>(size), '\0');
        // pread reads from offset 0 whatever the file position, which the writes and lseek have
        // left at the end.
        if (size > 0 && pread(fd, &(*page)[0], static_cast<size_t>(size), 0) != size) abort();
    }
    close(fd);
    return result;
}

int32_t renderPieces(ZQ_Interpreter *interp, const char *path, std::vector<std::string> *pieces) {
    int sv[2];
    // SOCK_SEQPACKET keeps the bounds between writes, where a stream socket would run them
    // together.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) abort();
    int size = 4 << 20;
    // Nothing is read until Run returns, so the whole page has to wait in the socket; the larger
    // send buffer makes room for it.
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    int32_t result = ZQ_Interpreter_Run(interp, path, sv[0]);
    // Has to be closed before reading, or recv would wait for more instead of returning 0 after
    // the last piece.
    close(sv[0]);
    std::vector<char> buf(1 << 20);
    for (;;) {
        ssize_t n = recv(sv[1], buf.data(), buf.size(), 0);
        if (n <= 0) break;
        // Pieces are added to what the vector already holds.
        pieces->emplace_back(buf.data(), static_cast<size_t>(n));
    }
    close(sv[1]);
    return result;
}

} // namespace zqtest
