// SPDX-License-Identifier: MIT
// Variable tree against a hash table: 10,000 insertions and lookups of
// realistic names, 5,000 form fields and ten arrays of 500 entries.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "testhooks.h"
#include "vars/vars.h"

namespace {

// One insertion, prepared before the clock starts so that building its texts is not measured. For
// an array entry, name equals array followed by index, which is the key the lookups use.
struct Op {
    std::string name;  // the full variable name (array entries: array + index)
    std::string array; // empty for a plain field
    std::string index;
    std::string value;
};

// Yields 20 * 25 * 10 = 5000 fields and 10 * 500 = 5000 array entries. No name occurs twice, so
// every operation adds a new one.
std::vector<Op> makeOps() {
    static const char *const sections[] = {"lan", "wan", "wlan", "wlan5g", "dhcp", "dns", "ddns", "fw", "nat", "voip",
                                           "usb", "tr069", "upnp", "qos", "vpn", "sys", "time", "log", "mesh", "guest"};
    static const char *const fields[] = {"enable", "ipaddr", "netmask", "gateway", "mtu", "mode", "name",
                                         "user", "passwd", "proto", "port", "mac", "ssid", "channel",
                                         "psk", "type", "status", "prio", "desc", "dns1", "dns2",
                                         "lease_time", "start", "end", "iface"};
    static const char *const arrays[] = {"fw_rules[", "port_fwd[", "dhcp_leases[", "wlan_clients[", "routes[",
                                         "call_log[", "ddns_hosts[", "sys_log[", "mesh_nodes[", "qos_classes["};
    std::vector<Op> ops;
    // Number 0 adds no digit: "lan_enable" is followed by "lan1_enable" up to "lan9_enable".
    for (const char *s : sections)
        for (const char *f : fields)
            for (int i = 0; i < 10; ++i)
                ops.push_back({std::string(s) + (i ? std::to_string(i) : "") + "_" + f, "", "", "192.168.1." +
                                                                                            std::to_string(i)});
    for (const char *a : arrays)
        for (int i = 0; i < 500; ++i)
            ops.push_back({a + std::to_string(i), a, std::to_string(i), "entry " + std::to_string(i)});
    // The fixed seed gives each run of one build the same order. Unshuffled, array indexes would
    // arrive ascending and each would move the array's highest entry.
    std::shuffle(ops.begin(), ops.end(), std::mt19937(1));
    return ops;
}

using Clock = std::chrono::steady_clock;

double nsPerOp(Clock::time_point start, Clock::time_point end, size_t ops) {
    return std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(ops);
}

// Takes a copy, so sorting leaves the caller's samples in order. The vector must not be empty; 31
// samples give element 15, the middle one.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The hash table does the same array bookkeeping as the tree.
void hashStoreArray(std::unordered_map<std::string, std::string> &map, const Op &op) {
    char *end;
    long n = strtol(op.index.c_str(), &end, 10);
    // A wholly numeric index is stored in plain decimal form, so "007" becomes "7", while "7a" is
    // kept as written.
    std::string key = *end ? op.index : std::to_string(n);
    map[op.array + key] = op.value;
    if (*end) return;
    // Two extra entries hold the lowest and highest numeric index as text. Storing 40, 7 and 90
    // moves "-" from 40 to 7 and "+" from 40 to 90.
    std::string lowName = op.array + "-", highName = op.array + "+";
    auto low = map.find(lowName);
    if (low == map.end() || strtol(low->second.c_str(), nullptr, 10) > n) map[lowName] = key;
    // Looked up only after the store above, because an insertion may rehash the map and invalidate
    // iterators.
    auto high = map.find(highName);
    if (high == map.end() || strtol(high->second.c_str(), nullptr, 10) < n) map[highName] = key;
}

} // namespace

int main() {
    const std::vector<Op> ops = makeOps();
    std::vector<const char *> names;
    // These pointers stay valid because ops is const and never grows or moves.
    for (const Op &op : ops) names.push_back(op.name.c_str());
    const int rounds = 31;
    std::vector<double> treeInsert, treeLookup, treeDestroy, hashInsert, hashLookup;
    long allocations = 0;
    // Counts the hits of both structures, which also keeps the lookups from being optimised away.
    size_t found = 0;

    for (int r = 0; r < rounds; ++r) {
        VarNode *root = nullptr;
        // The counter is not reset here, so the round's allocations are taken as a difference; the
        // last round's figure is printed.
        long count = zqAllocCount;
        auto t0 = Clock::now();
        for (const Op &op : ops) {
            VarNode *node = op.array.empty()
                                ? insertVar(&root, op.name.c_str(), op.value.c_str(), 1)
                                : insertArray(&root, op.array.c_str(), op.index.c_str(), op.value.c_str(), 1);
            if (!node) abort();
        }
        auto t1 = Clock::now();
        allocations = zqAllocCount - count;
        for (const char *name : names) found += findVar(root, name) != nullptr;
        auto t2 = Clock::now();
        destroyTree(&root);
        auto t3 = Clock::now();
        treeInsert.push_back(nsPerOp(t0, t1, ops.size()));
        treeLookup.push_back(nsPerOp(t1, t2, ops.size()));
        treeDestroy.push_back(nsPerOp(t2, t3, ops.size()));

        // Built before and destroyed after the timed spans, so neither cost shows in the hash
        // figures.
        std::unordered_map<std::string, std::string> map;
        auto h0 = Clock::now();
        for (const Op &op : ops) {
            if (op.array.empty())
                map[op.name] = op.value;
            else
                hashStoreArray(map, op);
        }
        auto h1 = Clock::now();
        // Each find builds a temporary std::string from the pointer, and that cost is part of the
        // measured lookup.
        for (const char *name : names) found += map.find(name) != map.end();
        auto h2 = Clock::now();
        hashInsert.push_back(nsPerOp(h0, h1, ops.size()));
        hashLookup.push_back(nsPerOp(h1, h2, ops.size()));
    }
    // Every name must be found once in each structure per round: 2 * 10000 * 31 = 620000.
    if (found != 2 * ops.size() * rounds) abort();

    printf("%zu names (5000 form fields, 10 arrays of 500 entries), median of %d rounds\n", ops.size(), rounds);
    printf("%-34s %8.1f ns/op  (%.2f allocations per insertion)\n", "variable tree insert", median(treeInsert),
           static_cast<double>(allocations) / static_cast<double>(ops.size()));
    printf("%-34s %8.1f ns/op\n", "variable tree lookup", median(treeLookup));
    printf("%-34s %8.1f ns/op\n", "variable tree destroy (per name)", median(treeDestroy));
    printf("%-34s %8.1f ns/op\n", "std::unordered_map insert", median(hashInsert));
    printf("%-34s %8.1f ns/op\n", "std::unordered_map lookup", median(hashLookup));
    return 0;
}
