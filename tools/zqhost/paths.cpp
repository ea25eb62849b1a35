// SPDX-License-Identifier: MIT
#include "paths.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zqhost {

std::string resolvedPath(const std::string &path) {
    char buf[PATH_MAX];
    if (!realpath(path.c_str(), buf)) return "";
    return buf;
}

static bool startsWithDir(const std::string &path, const std::string &dir) {
    return !dir.empty() && path.size() > dir.size() + 1 && path.compare(0, dir.size(), dir) == 0 &&
           path[dir.size()] == '/';
}

const std::string &Resolver::cwd() {
    if (cwd_.empty()) {
        // The kernel's answer is already resolved.
        char buf[PATH_MAX];
        if (getcwd(buf, sizeof buf)) cwd_ = buf;
    }
    return cwd_;
}

// rel below the resolved directory base; whole is the same path as the
// caller named it, for realpath when a component is a link or a dot.
std::string Resolver::walk(const std::string &base, const std::string &rel, const std::string &whole) {
    if (base.empty()) return resolvedPath(whole);
    std::string cur = base == "/" ? "" : base;
    size_t start = 0;
    while (start < rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string::npos) end = rel.size();
        size_t n = end - start;
        bool last = rel.find_first_not_of('/', end) == std::string::npos;
        if (n == 0) {
            start = end + 1;
            continue;
        }
        if ((n == 1 && rel[start] == '.') || (n == 2 && rel[start] == '.' && rel[start + 1] == '.'))
            return resolvedPath(whole);
        cur += '/';
        cur.append(rel, start, n);
        struct stat st;
        if (lstat(cur.c_str(), &st) != 0) return "";
        if (S_ISLNK(st.st_mode)) return resolvedPath(whole);
        if (!last && !S_ISDIR(st.st_mode)) return "";
        start = end + 1;
    }
    return cur.empty() ? "/" : cur;
}

const std::string &Resolver::realRoot() {
    if (!rootKnown_) {
        rootKnown_ = true;
        realRoot_ = !root_.empty() && root_[0] != '/' ? walk(cwd(), root_, root_) : resolvedPath(root_);
    }
    return realRoot_;
}

std::string Resolver::resolve(const std::string &path) {
    if (path.empty()) return "";
    const std::string &real = realRoot();
    if (startsWithDir(path, root_) && !real.empty())
        return walk(real, path.substr(root_.size() + 1), path);
    if (startsWithDir(path, real)) return walk(real, path.substr(real.size() + 1), path);
    if (path[0] == '/') return resolvedPath(path);
    return walk(cwd(), path, path);
}

static bool below(const std::string &root, const std::string &file) {
    if (root == "/") return file.size() > 1 && file[0] == '/';
    return file.size() > root.size() + 1 && file.compare(0, root.size(), root) == 0 && file[root.size()] == '/';
}

static PathCheck checkResolved(Resolver &resolver, const std::string &path, std::string &file,
                               std::string &why) {
    const std::string &realRoot = resolver.realRoot();
    if (realRoot.empty()) {
        why = "template root does not exist";
        return PathCheck::NotFound;
    }
    file = resolver.resolve(path);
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
    Resolver resolver(root);
    return resolveRequestPath(resolver, requestPath, file, why);
}

PathCheck resolveRequestPath(Resolver &resolver, const std::string &requestPath, std::string &file,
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
    return checkResolved(resolver, resolver.root() + requestPath, file, why);
}

PathCheck checkTemplatePath(const std::string &root, const std::string &path, std::string &why) {
    Resolver resolver(root);
    return checkTemplatePath(resolver, path, why);
}

PathCheck checkTemplatePath(Resolver &resolver, const std::string &path, std::string &why) {
    if (path.empty()) {
        why = "empty template path";
        return PathCheck::NotFound;
    }
    std::string file;
    return checkResolved(resolver, path, file, why);
}

} // namespace zqhost
