#include "paths.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace zqhost {

std::string resolvedPath(const std::string &path) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) return "";
    return buf;
}

static bool below(const std::string &root, const std::string &file) {
    if (root == "/") return file.size() > 1 && file[0] == '/';
    return file.size() > root.size() + 1 && file.compare(0, root.size(), root) == 0 && file[root.size()] == '/';
}

static PathCheck checkResolved(const std::string &root, const std::string &path, std::string &file,
                               std::string &why) {
    std::string realRoot = resolvedPath(root);
    if (realRoot.empty()) {
        why = "template root does not exist";
        return PathCheck::NotFound;
    }
    file = resolvedPath(path);
    if (file.empty()) {
        why = "no such template";
        return PathCheck::NotFound;
    }
    if (!below(realRoot, file)) {
        why = "path leads out of the template root";
        return PathCheck::Refused;
    }
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return PathCheck::NotFound;
    }
    return PathCheck::Ok;
}

PathCheck resolveRequestPath(const std::string &root, const std::string &requestPath, std::string &file,
                             std::string &why) {
    if (requestPath.empty() || requestPath == "/") {
        why = "no template named";
        return PathCheck::NotFound;
    }
    if (requestPath[0] != '/') {
        why = "path does not begin with /";
        return PathCheck::Refused;
    }
    size_t start = 1;
    while (start <= requestPath.size()) {
        size_t end = requestPath.find('/', start);
        if (end == std::string::npos) end = requestPath.size();
        std::string segment = requestPath.substr(start, end - start);
        if (segment.empty()) {
            why = "path has an empty segment (or is absolute)";
            return PathCheck::Refused;
        }
        if (segment == "." || segment == "..") {
            why = "path has a '" + segment + "' segment";
            return PathCheck::Refused;
        }
        for (char c : segment) {
            unsigned char u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7f || c == '\\') {
                why = "path has a control character or backslash";
                return PathCheck::Refused;
            }
        }
        start = end + 1;
    }
    return checkResolved(root, root + requestPath, file, why);
}

PathCheck checkTemplatePath(const std::string &root, const std::string &path, std::string &why) {
    if (path.empty()) {
        why = "empty template path";
        return PathCheck::NotFound;
    }
    std::string file;
    return checkResolved(root, path, file, why);
}

} // namespace zqhost
