// SPDX-License-Identifier: MIT
// Where a request was sent and where it came from: the Host it names, the
// Origin of a form, and the places the host sends a browser to.
#ifndef ZQHOST_ORIGIN_H
#define ZQHOST_ORIGIN_H

#include "request.h"
#include "text.h"

namespace zqhost {

// Splits a comma-separated list, blanks trimmed, empty entries dropped.
Array<Text> splitList(const char *text);

// Whether host (a Host header or SERVER_NAME, with or without port) is an
// IP address literal (as inet_pton reads them: no leading zeros, one "::")
// or one of names (compared without case).
bool hostAllowed(const Text &host, const Array<Text> &names);

// The host the request was made to, as the client named it (Host header);
// without one (HTTP/1.0) the address it reached, SERVER_ADDR, when that is
// an IP literal, else SERVER_NAME; with SERVER_PORT.
Text requestHost(const GetEnv &env);
// What failed logins of a client address are counted by: an IPv4 address
// as it is (an IPv4-mapped IPv6 one too), an IPv6 address by its /64
// ("2001:db8:1:2::/64"), which one subscriber holds whole; anything else
// as given, at most 64 bytes.
Text clientKey(const char *remoteAddr);
// Whether the request came over HTTPS.
bool secureRequest(const GetEnv &env);
// Whether a POST comes from a page of this host: its Origin header (or,
// from browsers that send none, its Referer) must name the scheme and host
// the request was made to.
bool sameOrigin(const GetEnv &env);

// Whether target is a path on this site to send a browser to after login:
// it begins with one "/" and holds no scheme, host, backslash or control.
bool safeRedirect(const Text &target);
// The page the browser asked for, as a path of this site.
Text askedPath(const GetEnv &env, const Text &pathInfo);
// A page at the template root, relative to the requested one.
Text rootRelative(const Text &pathInfo, const Text &page);
// The Location of the page itself, relative to the request's URL: the last
// path segment (percent-encoded) and the language the request asked for.
Text selfLocation(const Text &pathInfo, const Text &lang);
// A path for a URL: its slashes kept, every byte but the unreserved ones
// percent-encoded.
Text encodePath(const Text &path);

} // namespace zqhost

#endif
