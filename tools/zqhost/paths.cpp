// SPDX-License-Identifier: MIT
#include "paths.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zqhost {

Text resolvedPath(const Text &path) {
    char buf[PATH_MAX];
    // realpath fails when a component is missing or cannot be searched; an empty text stands for
    // that throughout this code.
    if (!realpath(path.c_str(), buf)) return Text();
    return buf;
}

static bool startsWithDir(const Text &path, const Text &dir) {
    // The length is tested first, which keeps memcmp and the index inside path. The slash must
    // follow the directory's name, so "/srv/www2/x" is not below "/srv/www", and neither is
    // "/srv/www/" itself.
    return !dir.empty() && path.size() > dir.size() + 1 && !memcmp(path.data(), dir.data(), dir.size()) &&
           path[dir.size()] == '/';
}

bool isBelow(const Text &root, const Text &file) {
    // "/" already ends in the slash that startsWithDir looks for, so it needs its own test. Both
    // paths must be resolved ones, or a link or ".." could make the answer wrong.
    if (root == "/") return file.size() > 1 && file[0] == '/';
    return startsWithDir(file, root);
}

const Text &Resolver::cwd() {
    // Kept after the first success, so a later chdir goes unnoticed; a failed getcwd is tried
    // again next time.
    if (cwd_.empty()) {
        // The kernel's answer is already resolved.
        char buf[PATH_MAX];
        if (getcwd(buf, sizeof buf)) cwd_ = buf;
    }
    return cwd_;
}

// rel below the resolved directory base; whole is the same path as the
// caller named it, for realpath when a component is a link or a dot.
Text Resolver::walk(const Text &base, const char *rel, size_t relLen, const Text &whole) {
    if (base.empty()) return resolvedPath(whole);
    // A base of "/" starts as an empty text, so the first component gives "/etc" and not "//etc".
    Text cur = base == "/" ? Text() : base;
    size_t start = 0;
    while (start < relLen) {
        const char *slash = static_cast<const char *>(memchr(rel + start, '/', relLen - start));
        size_t end = slash ? static_cast<size_t>(slash - rel) : relLen;
        size_t n = end - start;
        // True when nothing but slashes follows this component; one with a name after it has to be
        // a directory.
        bool last = true;
        for (size_t i = end; i < relLen; ++i) last = last && rel[i] == '/';
        // Doubled slashes count as one, as in the kernel.
        if (n == 0) {
            start = end + 1;
            continue;
        }
        // What ".." means depends on links before it, so realpath takes over with the whole path.
        if ((n == 1 && rel[start] == '.') || (n == 2 && rel[start] == '.' && rel[start + 1] == '.'))
            return resolvedPath(whole);
        cur += '/';
        cur.append(rel + start, n);
        struct stat st;
        // lstat does not follow a link, so a link shows up as such and goes to realpath. A path of
        // plain names needs just one lstat per component below the base.
        if (lstat(cur.c_str(), &st) != 0) return Text();
        if (S_ISLNK(st.st_mode)) return resolvedPath(whole);
        if (!last && !S_ISDIR(st.st_mode)) return Text();
        start = end + 1;
    }
    // cur is empty only when the base was "/" and rel named nothing.
    return cur.empty() ? Text("/") : cur;
}

const Text &Resolver::realRoot() {
    if (!rootKnown_) {
        // Set before resolving, so a root that does not exist stays empty for this resolver's
        // lifetime.
        rootKnown_ = true;
        realRoot_ = !root_.empty() && root_[0] != '/' ? walk(cwd(), root_.data(), root_.size(), root_)
                                                      : resolvedPath(root_);
    }
    return realRoot_;
}

Text Resolver::resolve(const Text &path) {
    if (path.empty()) return Text();
    const Text &real = realRoot();
    // The root as the caller spelled it is swapped for its resolved form: with root "site",
    // "site/a.htm" walks "a.htm" below the real root.
    if (startsWithDir(path, root_) && !real.empty())
        return walk(real, path.data() + root_.size() + 1, path.size() - root_.size() - 1, path);
    // Catches paths already given in resolved form, and a root spelled with a trailing slash.
    if (startsWithDir(path, real)) return walk(real, path.data() + real.size() + 1, path.size() - real.size() - 1, path);
    if (path[0] == '/') return resolvedPath(path);
    return walk(cwd(), path.data(), path.size(), path);
}

static PathCheck checkResolved(Resolver &resolver, const Text &path, Text &file, Text &why) {
    const Text &realRoot = resolver.realRoot();
    if (realRoot.empty()) {
        why = "template root does not exist";
        return PathCheck::NotFound;
    }
    file = resolver.resolve(path);
    if (file.empty()) {
        why = "no such template";
        return PathCheck::NotFound;
    }
    // Judged on the resolved file, so a link inside the root that points outside is refused. file
    // is filled in by then; callers may use it only after Ok.
    if (!isBelow(realRoot, file)) {
        why = "path leads out of the template root";
        return PathCheck::Refused;
    }
    struct stat st;
    // Leaves out directories, and also pipes, on which an open could block.
    if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file";
        return PathCheck::NotFound;
    }
    return PathCheck::Ok;
}

PathCheck resolveRequestPath(const Text &root, const Text &requestPath, Text &file, Text &why) {
    Resolver resolver(root);
    return resolveRequestPath(resolver, requestPath, file, why);
}

PathCheck resolveRequestPath(Resolver &resolver, const Text &requestPath, Text &file, Text &why) {
    if (requestPath.empty() || requestPath == "/") {
        why = "no template named";
        return PathCheck::NotFound;
    }
    if (requestPath[0] != '/') {
        why = "path does not begin with /";
        return PathCheck::Refused;
    }
    size_t start = 1, size = requestPath.size();
    // "<=" lets a trailing slash show as an empty last segment: for "/a/" start reaches 3, the
    // size, and n is 0.
    while (start <= size) {
        size_t end = requestPath.find('/', start);
        if (end == Text::npos) end = size;
        const char *segment = requestPath.data() + start;
        size_t n = end - start;
        if (n == 0) {
            why = "path has an empty segment (or is absolute)";
            return PathCheck::Refused;
        }
        // Dot segments are refused even when they would stay below the root, before the file
        // system is asked.
        if ((n == 1 && segment[0] == '.') || (n == 2 && segment[0] == '.' && segment[1] == '.')) {
            why = n == 1 ? "path has a '.' segment" : "path has a '..' segment";
            return PathCheck::Refused;
        }
        for (size_t i = 0; i < n; ++i) {
            unsigned char u = static_cast<unsigned char>(segment[i]);
            // Bytes from 0x80 up pass, so UTF-8 names work.
            if (u < 0x20 || u == 0x7f || u == '\\') {
                why = "path has a control character or backslash";
                return PathCheck::Refused;
            }
        }
        start = end + 1;
    }
    // requestPath brings its own leading slash, so the joined text begins with the root as resolve
    // expects.
    return checkResolved(resolver, resolver.root() + requestPath, file, why);
}

// Resolves the root anew on each call; for many checks, the form below with a shared Resolver does
// it once.
PathCheck checkTemplatePath(const Text &root, const Text &path, Text &why) {
    Resolver resolver(root);
    return checkTemplatePath(resolver, path, why);
}

// Unlike a request path, a template path may be relative or hold dot segments; only where it leads
// is judged.
PathCheck checkTemplatePath(Resolver &resolver, const Text &path, Text &why) {
    if (path.empty()) {
        why = "empty template path";
        return PathCheck::NotFound;
    }
    Text file;
    return checkResolved(resolver, path, file, why);
}

} // namespace zqhost
