// SPDX-License-Identifier: MIT
// Keeping template paths inside the template root.
#ifndef ZQHOST_PATHS_H
#define ZQHOST_PATHS_H

#include <string>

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
    explicit Resolver(std::string root) : root_(std::move(root)) {}
    // The resolved form of path, or "" when it does not exist.
    std::string resolve(const std::string &path);
    // The resolved root, or "" when it does not exist.
    const std::string &realRoot();
    const std::string &root() const { return root_; }

private:
    std::string walk(const std::string &base, const std::string &rel, const std::string &whole);
    const std::string &cwd();
    std::string root_, realRoot_, cwd_;
    bool rootKnown_ = false;
};

// Maps a request path ("/a/b.html", as PATH_INFO) to a file below root.
// The path must begin with "/"; its segments must be non-empty, not "." or
// "..", and free of control characters and backslashes. The file is then
// resolved through every link and must still lie below the resolved root.
// On Ok, file is the fully resolved path. why says what was wrong.
PathCheck resolveRequestPath(const std::string &root, const std::string &requestPath, std::string &file,
                             std::string &why);
PathCheck resolveRequestPath(Resolver &resolver, const std::string &requestPath, std::string &file,
                             std::string &why);

// Checks a path the library passes to the open callback (an include, or the
// main template): it must resolve to a regular file below root. Relative
// paths are taken from the working directory, as the library takes them.
PathCheck checkTemplatePath(const std::string &root, const std::string &path, std::string &why);
PathCheck checkTemplatePath(Resolver &resolver, const std::string &path, std::string &why);

// The resolved form of path, or "" when it does not exist.
std::string resolvedPath(const std::string &path);

} // namespace zqhost

#endif
