// SPDX-License-Identifier: MIT
#include "origin.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <strings.h>

namespace zqhost {

namespace {

// An empty run is not a number, so a host ending in a bare ":" is refused.
bool allDigits(const char *s, size_t n) {
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i)
        if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

bool isAddress(int family, const Text &text) {
    // Sixteen bytes hold an IPv6 address, the larger of the two families.
    unsigned char out[16];
    return text.size() < 64 && inet_pton(family, text.c_str(), out) == 1;
}

Text lower(const Text &s) {
    Text out = s;
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(tolower(static_cast<unsigned char>(out[i])));
    return out;
}

// Turns an unset variable into "", so callers treat unset and empty alike.
const char *setting(const GetEnv &env, const char *name) {
    const char *v = env(name);
    return v ? v : "";
}

// scheme://host[:port] in lower case, without the scheme's default port.
Text normalOrigin(const Text &scheme, const Text &authority) {
    Text host = lower(authority);
    const char *port = scheme == "https" ? ":443" : ":80";
    if (host.endsWith(port)) host.resize(host.size() - strlen(port));
    return scheme + "://" + host;
}

} // namespace

// " a, ,b" gives "a" and "b"; a null text gives an empty list.
Array<Text> splitList(const char *text) {
    Array<Text> out;
    const char *p = text ? text : "";
    for (;;) {
        const char *end = strchr(p, ',');
        if (!end) end = p + strlen(p);
        const char *a = p, *b = end;
        while (a < b && (*a == ' ' || *a == '\t')) ++a;
        while (b > a && (b[-1] == ' ' || b[-1] == '\t')) --b;
        if (a < b) out.push(Text(a, static_cast<size_t>(b - a)));
        if (!*end) break;
        p = end + 1;
    }
    return out;
}

bool hostAllowed(const Text &given, const Array<Text> &names) {
    Text host = lower(given);
    if (host.empty()) return false;
    if (host[0] == '[') {
        // For "[::1]:8080" the bracket closes at 4, ":8080" must be a colon and digits, and "::1"
        // goes to inet_pton.
        size_t close = host.find(']');
        if (close == Text::npos) return false;
        const char *rest = host.data() + close + 1;
        size_t restLen = host.size() - close - 1;
        if (restLen > 0 && !(rest[0] == ':' && allDigits(rest + 1, restLen - 1))) return false;
        return isAddress(AF_INET6, host.sub(1, close - 1));
    }
    size_t colon = host.find(':');
    if (colon != Text::npos) {
        // An IPv6 address without brackets fails here: after the first colon of "::1" comes ":1",
        // which is not all digits. The port is checked for form only and then cut off.
        if (!allDigits(host.data() + colon + 1, host.size() - colon - 1)) return false;
        host.resize(colon);
    }
    if (isAddress(AF_INET, host)) return true;
    for (const Text &n : names)
        if (lower(n) == host) return true;
    return false;
}

Text requestHost(const GetEnv &env) {
    Text host = setting(env, "HTTP_HOST");
    if (!host.empty()) return host;
    Text reached = setting(env, "SERVER_ADDR");
    if (isAddress(AF_INET, reached)) host = reached;
    else if (isAddress(AF_INET6, reached)) host = "[" + reached + "]";
    else host = setting(env, "SERVER_NAME");
    const char *port = setting(env, "SERVER_PORT");
    if (!host.empty() && *port) host.append(":").append(port);
    return host;
}

Text clientKey(const char *remoteAddr) {
    // Clients without an address share the one key "unknown".
    Text given = remoteAddr && *remoteAddr ? remoteAddr : "unknown";
    // A link-local address names its interface after a "%".
    size_t zone = given.find('%');
    // inet_pton does not read a zone, so it is cut first: "fe80::1%eth0" ends up as
    // "fe80:0:0:0::/64".
    Text bare = zone == Text::npos ? given : given.sub(0, zone);
    unsigned char a[16];
    if (bare.size() < 64 && inet_pton(AF_INET6, bare.c_str(), a) == 1) {
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (!memcmp(a, mapped, sizeof mapped)) return format("%u.%u.%u.%u", a[12], a[13], a[14], a[15]);
        return format("%x:%x:%x:%x::/64", a[0] << 8 | a[1], a[2] << 8 | a[3], a[4] << 8 | a[5], a[6] << 8 | a[7]);
    }
    // Plain IPv4 addresses arrive here too, as inet_pton refuses them for AF_INET6.
    return given.size() > 64 ? given.sub(0, 64) : given;
}

// Either variable is enough, since servers differ in which one they set.
bool secureRequest(const GetEnv &env) {
    const char *https = env("HTTPS");
    const char *given = env("REQUEST_SCHEME");
    return (https && !strcasecmp(https, "on")) || (given && !strcasecmp(given, "https"));
}

bool sameOrigin(const GetEnv &env) {
    Text scheme = secureRequest(env) ? "https" : "http";
    Text host = requestHost(env);
    if (host.empty()) return false;
    Text source = setting(env, "HTTP_ORIGIN");
    // The Referer is read only when there is no Origin; an Origin that does not match is final.
    if (source.empty()) {
        source = setting(env, "HTTP_REFERER");
        size_t sep = source.find("://");
        if (sep == Text::npos) return false;
        for (size_t i = sep + 3; i < source.size(); ++i) {
            if (source[i] == '/' || source[i] == '?' || source[i] == '#') {
                source.resize(i);
                break;
            }
        }
    }
    size_t sep = source.find("://");
    // An Origin of "null", which browsers send for opaque origins, has no "://" and is refused
    // here.
    if (sep == Text::npos) return false;
    Text theirScheme = lower(source.sub(0, sep));
    if (theirScheme != scheme) return false;
    // Both sides go through normalOrigin, so letter case and a default port written on one side
    // only make no difference.
    return normalOrigin(theirScheme, source.sub(sep + 3)) == normalOrigin(scheme, host);
}

bool safeRedirect(const Text &target) {
    if (target.size() < 1 || target.size() > 1024 || target[0] != '/') return false;
    // Browsers read "//host" as another site and treat a backslash like a slash.
    if (target.size() > 1 && (target[1] == '/' || target[1] == '\\')) return false;
    for (char c : target) {
        unsigned char u = static_cast<unsigned char>(c);
        // Blanks and bytes from 0x7f up are refused as well, so a target has to arrive
        // percent-encoded.
        if (u < 0x21 || u >= 0x7f || c == '\\') return false;
    }
    return true;
}

Text askedPath(const GetEnv &env, const Text &pathInfo) {
    Text uri = setting(env, "REQUEST_URI");
    if (uri.empty()) {
        // For servers that do not set REQUEST_URI, the same path is put together from its CGI
        // parts.
        uri = setting(env, "SCRIPT_NAME") + pathInfo;
        const char *query = setting(env, "QUERY_STRING");
        if (*query) uri.append("?").append(query);
    }
    return uri;
}

Text rootRelative(const Text &pathInfo, const Text &page) {
    Text up;
    // Starts behind the leading slash and climbs one level for each further one: "/a/b.htm" with
    // page "login" gives "../login", "/index.htm" just "login".
    for (size_t i = 1; i < pathInfo.size(); ++i)
        if (pathInfo[i] == '/') up += "../";
    return up + page;
}

Text encodePath(const Text &path) { return percentEncode(path.data(), path.size(), "-._~/"); }

Text selfLocation(const Text &pathInfo, const Text &lang) {
    // The last segment alone is enough, as a browser resolves it against the directory of the
    // current URL: "/a/b c.htm" with "de" gives "b%20c.htm?lang=de".
    size_t slash = pathInfo.rfind('/');
    Text out = encodePath(pathInfo.sub(slash == Text::npos ? 0 : slash + 1));
    if (!lang.empty()) out += "?lang=" + lang;
    return out;
}

} // namespace zqhost
