// SPDX-License-Identifier: MIT
// Keeping template paths inside the template root.
#ifndef ZQHOST_PATHS_H
#define ZQHOST_PATHS_H

#include "text.h"

namespace zqhost {

enum class PathCheck {
    Ok,        // a regular file inside the root
    NotFound,  // no such file (or not a regular file)
    Refused,   // the path is malformed or leads out of the root
};

// Resolves paths below one template root. The root is resolved once; a
// path below it is then resolved by one lstat per component below the
// root, and only a path with a link or a dot segment goes through
// realpath. The working directory must not change while it is in use.
class Resolver {
public:
    explicit Resolver(const Text &root) : root_(root) {}
    // The resolved form of path, or "" when it does not exist.
    Text resolve(const Text &path);
    // The resolved root, or "" when it does not exist.
    const Text &realRoot();
    const Text &root() const { return root_; }

private:
    Text walk(const Text &base, const char *rel, size_t relLen, const Text &whole);
    const Text &cwd();
    Text root_, realRoot_, cwd_;
    bool rootKnown_ = false;
};

// Maps a request path ("/a/b.html", as PATH_INFO) to a file below root.
// The path must begin with "/"; its segments must be non-empty, not "." or
// "..", and free of control characters and backslashes. The file is then
// resolved through every link and must still lie below the resolved root.
// On Ok, file is the fully resolved path. why says what was wrong.
PathCheck resolveRequestPath(const Text &root, const Text &requestPath, Text &file, Text &why);
PathCheck resolveRequestPath(Resolver &resolver, const Text &requestPath, Text &file, Text &why);

// Checks a path the library passes to the open callback (an include, or the
// main template): it must resolve to a regular file below root. Relative
// paths are taken from the working directory, as the library takes them.
PathCheck checkTemplatePath(const Text &root, const Text &path, Text &why);
PathCheck checkTemplatePath(Resolver &resolver, const Text &path, Text &why);

// The resolved form of path, or "" when it does not exist.
Text resolvedPath(const Text &path);

// Whether file lies below directory dir (both resolved).
bool isBelow(const Text &dir, const Text &file);

} // namespace zqhost

#endif
