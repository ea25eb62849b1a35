// SPDX-License-Identifier: MIT
// The data of the benchmark's status page (bench/page/): its texts, the
// answers to its single-value queries and the 300 rows of its interface
// table. Shared by the page benchmark and the comparison renderer, so that
// both render exactly the same page.
#ifndef ZQ_BENCH_STATUS_PAGE_H
#define ZQ_BENCH_STATUS_PAGE_H

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace statuspage {

// Builds the page's input as plain values in memory and reads template files whole. makeData takes
// nothing from the clock, a random source or the system, so separate calls return equal data. The
// renderers depend on that: the ctemplate one takes its marker names from its own makeData call
// and pairs them by index with the Data it is given later, while the benchmark's query callback
// searches facts by name and hands out interfaces in vector order.
const int kInterfaces = 300;
// Users read a row by position, such as in[4] for the state, so a new order has to be carried
// through there and in makeData.
const int kFields = 6; // name, kind, address, description, state, received

using Interface = std::array<std::string, kFields>;

// The status benchmark may append further texts, which leaves the indexes of the earlier ones
// unchanged; the ctemplate renderer has marker names only for the texts makeData gives.
struct Data {
    std::vector<std::pair<std::string, std::string>> texts; // key, text
    std::vector<std::pair<std::string, std::string>> facts; // query name, value
    std::vector<Interface> interfaces;
    std::string sid;
};

// A file that cannot be opened gives an empty string, just as an empty file does, so callers take
// empty text as a failed load.
inline std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline Data makeData() {
    Data d;
    d.texts = {
        {"lang.code", "en"},
        {"nav.status", "Status"},
        {"nav.network", "Network"},
        {"nav.wireless", "Wireless LAN"},
        {"nav.firewall", "Firewall"},
        {"nav.system", "System"},
        {"nav.settings", "Settings"},
        {"nav.help", "Help"},
        {"nav.logout", "Log out"},
        {"status.title", "Device status"},
        {"status.intro", "Current state of the device and of all its network interfaces."},
        {"status.noscript", "The live summary needs JavaScript."},
        {"status.system", "System"},
        {"status.model", "Model"},
        {"status.hostname", "Host name"},
        {"status.location", "Location"},
        {"status.firmware", "Firmware version"},
        {"status.serial", "Serial number"},
        {"status.uptime", "Running for"},
        {"status.load", "Load average"},
        {"status.memory", "Free memory"},
        {"status.interfaces", "Network interfaces"},
        {"status.hint", "Interfaces that are down are shown in red."},
        {"status.if.name", "Name"},
        {"status.if.kind", "Kind"},
        {"status.if.address", "Address"},
        {"status.if.description", "Description"},
        {"status.if.state", "State"},
        {"status.if.received", "Received bytes"},
        {"status.up", "connected"},
        {"status.down", "not connected"},
        {"status.legend", "Figures are taken when the page is loaded."},
        {"status.refresh", "Refresh"},
        {"footer.firmware", "firmware"},
        {"footer.copyright", "Copyright 2026 the device makers."},
        {"footer.privacy", "Privacy"},
        {"footer.imprint", "Imprint"},
        {"footer.licenses", "Licenses"},
        {"footer.contact", "Contact"},
    };
    // Model and location contain markup characters, so escaping has work to do in the single
    // values too.
    d.facts = {
        {"system.model", "Gateway 7000 <rev. B>"},
        {"system.hostname", "gateway-lab"},
        {"system.location", "Rack 4 \"north\" & east"},
        {"system.firmware", "2.14.1"},
        {"system.serial", "ZQ-2026-004711"},
        {"system.uptime", "12 days, 04:17"},
        {"system.load", "0.42 0.38 0.30"},
        {"system.memory", "41236 KiB"},
    };
    static const char *const kinds[] = {"ethernet", "bridge", "vlan", "wlan", "tunnel"};
    for (int i = 0; i < kInterfaces; ++i) {
        std::string n = std::to_string(i);
        d.interfaces.push_back({"eth" + n, kinds[i % 5],
                                "192.168." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1),
                                "LAN & WLAN <bridge " + n + "> \"port\" " + std::to_string(i % 8),
                                i % 7 == 3 ? "down" : "up", std::to_string(1000003ull * (i + 1) % 987654321)});
    }
    d.sid = "5f2c9a0e41b7d833";
    return d;
}

} // namespace statuspage

#endif
