// SPDX-License-Identifier: MIT
// Text lookups: the mapped database against a hash table holding the same
// keys in memory. 5,000 keys of the form page.section.item, 20 to 40 bytes;
// the database is loaded once, as a page render would find it.
#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dbformat.h"
#include "textdb/textdb.h"
#include "zqtest.h"

namespace {

// Times three ways of finding a text by its key: findMmapVar on the loaded database,
// lookupDBField, and an unordered_map. main builds both the database image and the hash table from
// the same generated entries, then runs the lookups over shared random key sequences, so
// differences come from the lookup and not from the input. All random draws come from one
// generator with a fixed seed, so adding or removing a draw changes everything generated after it.
const char *const kPages[] = {
    "status",  "overview", "network",   "internet",  "wireless",    "wlan_guest",  "firewall",    "port_forwarding",
    "routing", "system",   "firmware",  "event_log", "users",       "dhcp_server", "dns",         "vpn_client",
    "qos",     "nat",      "time_zone", "backup",    "diagnostics", "lan_ports",   "telephony",   "storage",
    "printer", "parental", "mesh",      "mobile",    "ipv6",        "upnp",        "dyndns",      "smart_home",
    "usb",     "media",    "security",  "remote",    "energy",      "wizard",      "maintenance", "help"};
const char *const kSections[] = {"summary", "settings", "advanced", "table",   "dialog",   "basic",      "expert",
                                 "errors",  "details",  "buttons",  "labels",  "schedule", "profiles",   "filters",
                                 "clients", "rules",    "accounts", "history", "hints",    "interfaces", "status"};
const char *const kItems[] = {"title",         "description",    "enable",           "disable",
                              "apply",         "cancel",         "address",          "netmask",
                              "gateway",       "primary_server", "secondary_server", "interval",
                              "timeout",       "username",       "password",         "channel",
                              "bandwidth",     "encryption",     "retries",          "priority",
                              "protocol",      "hostname",       "lease_time",       "mtu",
                              "state",         "connected",      "disconnected",     "save",
                              "delete",        "edit",           "add_entry",        "confirm_delete",
                              "invalid_value", "required",       "start_time",       "end_time",
                              "weekdays",      "mac_address",    "signal",           "tooltip",
                              "warning",       "error_text"};

// The set drops duplicates, so the loop counts distinct keys and the result comes back sorted. It
// ends only if the name lists can supply count keys: 40 pages, 21 sections and 42 items give
// 35,280 plain combinations before the length limit, ample for 5,000.
std::vector<std::string> makeKeys(size_t count, std::mt19937 &rng) {
    std::set<std::string> keys;
    while (keys.size() < count) {
        std::string key = std::string(kPages[rng() % std::size(kPages)]) + "." +
                          kSections[rng() % std::size(kSections)] + "." + kItems[rng() % std::size(kItems)];
        // Numbered variants as real sites have them (item_2, item_3, ...).
        if (rng() % 3 == 0) key += "_" + std::to_string(rng() % 12);
        while (key.size() < 20) key += "_x";
        // Padding adds two bytes at a time and stops at 20 or 21, so only long combinations are
        // dropped here, such as port_forwarding.interfaces.secondary_server with 43 bytes.
        if (key.size() > 40) continue;
        keys.insert(key);
    }
    return {keys.begin(), keys.end()};
}

// The length is checked before each word of 2 to 9 letters and its space, so a text can overshoot
// its target of 8 to 67 bytes and reach 76. It is never empty and starts with a letter.
std::string makeText(std::mt19937 &rng) {
    static const char words[] = "abcdefghijklmnopqrstuvwxyz";
    std::string text;
    size_t length = 8 + rng() % 60;
    while (text.size() < length) {
        for (int i = 2 + rng() % 8; i > 0; --i) text += words[rng() % 26];
        text += ' ';
    }
    return text;
}

// Returns the fastest round's average, which leaves out rounds slowed by cold caches or other
// processes. The clock is read only around a whole round, so its cost is spread over all lookups.
// order must not be empty, since its size is the divisor.
template <typename Lookup>
double bestNsPerLookup(const std::vector<const char *> &order, int rounds, Lookup lookup, size_t &sink) {
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        for (const char *key : order) {
            const char *text = lookup(key);
            // Using the result keeps the compiler from dropping the lookup, and reading the first
            // byte touches the text itself. A miss adds 1.
            sink += text ? static_cast<unsigned char>(text[0]) : 1;
        }
        auto end = std::chrono::steady_clock::now();
        double ns = std::chrono::duration<double, std::nano>(end - start).count() / order.size();
        best = std::min(best, ns);
    }
    return best;
}

// A ratio above 1 means the database is slower: 60 ns against 40 ns gives 1.50.
void report(const char *what, double dbNs, double hashNs) {
    std::printf("%-28s database %8.1f ns/lookup %12.0f lookups/s | hash table %8.1f ns/lookup %12.0f lookups/s | "
                "ratio %.2f\n",
                what, dbNs, 1e9 / dbNs, hashNs, 1e9 / hashNs, dbNs / hashNs);
}

} // namespace

int main() {
    const size_t kKeys = 5000;
    const size_t kLookups = 2000000;
    const int kRounds = 5;
    std::mt19937 rng(20240601);

    std::vector<std::string> keys = makeKeys(kKeys, rng);
    std::vector<zqtextdb::Entry> entries;
    size_t keyBytes = 0, shortest = SIZE_MAX, longest = 0;
    for (const std::string &k : keys) {
        entries.push_back({k, makeText(rng)});
        keyBytes += k.size();
        shortest = std::min(shortest, k.size());
        longest = std::max(longest, k.size());
    }
    std::string image, error;
    if (!zqtextdb::buildImage(entries, image, error)) {
        std::fprintf(stderr, "buildImage: %s\n", error.c_str());
        return 1;
    }

    zqtest::ScratchRoot root;
    zqtest::writeFile("etc/htmltext_de.db", image);
    // The database file has to be written before this call, and the lookups below read the global
    // htmlDB, so a failure ends the run.
    if (ZQ_Interpreter_SetLanguage("de") != 0) {
        std::fprintf(stderr, "could not load the database\n");
        return 1;
    }

    std::unordered_map<std::string_view, const char *> table;
    table.reserve(entries.size());
    // The table stores a view of the key and a pointer to the text, not copies, so entries must
    // stay unchanged while the table is in use. Iterating by reference matters for the same
    // reason.
    for (const zqtextdb::Entry &e : entries) table.emplace(e.key, e.text.c_str());

    // Lookups in random order; keys come as NUL-terminated texts, as the
    // scanner has them, so the hash table pays for finding their length.
    std::vector<std::string> misses;
    // Generated keys contain no #, so none of these can be found. Each keeps its key's length and
    // all but its last byte, as status.summary.titl# does for status.summary.title, so a
    // comparison with that key fails only at the end.
    for (const std::string &k : keys) misses.push_back(k.substr(0, k.size() - 1) + "#");
    std::vector<const char *> hitOrder, missOrder;
    for (size_t i = 0; i < kLookups; ++i) {
        // These pointers lead into the strings of keys and misses, so neither vector may change
        // until the last round is over.
        hitOrder.push_back(keys[rng() % keys.size()].c_str());
        missOrder.push_back(misses[rng() % misses.size()].c_str());
    }

    size_t sink = 0;
    auto db = [](const char *key) { return findMmapVar(htmlDB.tree, htmlDB.size, key, nullptr); };
    auto viaLookup = [](const char *key) { return lookupDBField(key); };
    // Returns null for a missing key, the form bestNsPerLookup expects from each lookup.
    auto hash = [&table](const char *key) -> const char * {
        auto it = table.find(std::string_view(key));
        return it == table.end() ? nullptr : it->second;
    };

    std::printf("%zu keys of %zu to %zu bytes (%.1f on average), database file %zu bytes, %zu lookups a round, "
                "best of %d rounds\n",
                keys.size(), shortest, longest, static_cast<double>(keyBytes) / keys.size(), image.size(), kLookups,
                kRounds);
    // Each contender walks the same sequence, so all meet the same repeats and jumps between keys.
    // lookupDBField is timed for found keys only.
    double dbHit = bestNsPerLookup(hitOrder, kRounds, db, sink);
    double lookupHit = bestNsPerLookup(hitOrder, kRounds, viaLookup, sink);
    double hashHit = bestNsPerLookup(hitOrder, kRounds, hash, sink);
    double dbMiss = bestNsPerLookup(missOrder, kRounds, db, sink);
    double hashMiss = bestNsPerLookup(missOrder, kRounds, hash, sink);
    report("found keys (findMmapVar)", dbHit, hashHit);
    report("found keys (lookupDBField)", lookupHit, hashHit);
    report("missing keys (findMmapVar)", dbMiss, hashMiss);
    // Printing the sum makes the lookup results observable. The two runs over missing keys add
    // 20,000,000 to it, 1 for each of 2,000,000 lookups in 5 rounds, if every lookup misses.
    std::printf("(checksum %zu)\n", sink);

    zqtest::resetProcess();
    return 0;
}
