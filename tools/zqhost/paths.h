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

// Maps a request path ("/a/b.html", as PATH_INFO) to a file below root.
// The path must begin with "/"; its segments must be non-empty, not "." or
// "..", and free of control characters and backslashes. The file is then
// resolved through every link and must still lie below the resolved root.
// On Ok, file is the fully resolved path. why says what was wrong.
PathCheck resolveRequestPath(const std::string &root, const std::string &requestPath, std::string &file,
                             std::string &why);

// Checks a path the library passes to the open callback (an include, or the
// main template): it must resolve to a regular file below root. Relative
// paths are taken from the working directory, as the library takes them.
PathCheck checkTemplatePath(const std::string &root, const std::string &path, std::string &why);

// The resolved form of path, or "" when it does not exist.
std::string resolvedPath(const std::string &path);

} // namespace zqhost

#endif
