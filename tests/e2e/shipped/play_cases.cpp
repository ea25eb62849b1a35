// Plays the golden cases against the shipped shared library and its own
// allocator, through the public header only: one forked process per case, so
// that each starts from a fresh process as a request does, and so that a
// leak checker sees every case's exit. Built only where the library's fixed
// paths lie in the current directory; each case gets a scratch directory of
// its own. Prints each difference; exits 1 when any case differs.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dbformat.h"
#include "zqinterpreter.h"

namespace {

struct Section {
    std::string kind;
    std::vector<std::string> words;
    std::string body;
};

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void makeDirs(const std::string &dir) {
    std::string partial;
    std::stringstream ss(dir);
    std::string piece;
    while (std::getline(ss, piece, '/')) {
        if (piece.empty()) continue;
        partial += piece + "/";
        mkdir(partial.c_str(), 0755);
    }
}

void writeFile(const std::string &path, const std::string &data) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) makeDirs(path.substr(0, slash));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// The case format of tests/support/cases.cpp: "--- KIND WORDS... [-n]".
std::vector<Section> parseCase(const std::string &text) {
    std::vector<Section> sections;
    bool drop = false;
    auto finish = [&]() {
        if (drop && !sections.empty() && !sections.back().body.empty() && sections.back().body.back() == '\n')
            sections.back().body.pop_back();
    };
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!in.eof()) line += '\n';
        if (line.compare(0, 4, "--- ") == 0) {
            finish();
            std::istringstream words(line.substr(4));
            Section s;
            words >> s.kind;
            drop = false;
            for (std::string w; words >> w;) {
                if (w == "-n") drop = true;
                else s.words.push_back(w);
            }
            sections.push_back(s);
        } else if (!sections.empty()) {
            sections.back().body += line;
        }
    }
    finish();
    return sections;
}

std::string unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<std::string> lines(const std::string &body) {
    std::vector<std::string> out;
    std::istringstream in(body);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

struct Answer {
    int32_t result = 0;
    bool handover = true, last = false, storeOnFailure = false;
    std::vector<std::vector<std::string>> rows;
};

std::map<std::string, Answer> answers;
std::vector<QueryRow *> kept; // first rows of lists the host keeps
bool errorPending = false, errorNull = false;
std::string errorMessage;

void freeRows(QueryRow *row) {
    while (row) {
        QueryRow *next = row->next;
        for (int32_t i = 0; i < row->fieldCount; ++i) free(row->fields[i]);
        free(row);
        row = next;
    }
}

int32_t hostOpen(ZQ_Interpreter *, const char *path) { return open(path, O_RDONLY); }

int32_t hostQuery(ZQ_Interpreter *, int32_t, const char *name, QueryRow **list, int32_t *handover) {
    auto it = answers.find(name);
    if (it == answers.end()) return 0;
    const Answer &a = it->second;
    if (a.result != 0 && !a.storeOnFailure) return a.result;
    QueryRow *first = nullptr, *prev = nullptr;
    for (const auto &fields : a.rows) {
        QueryRow *row = static_cast<QueryRow *>(calloc(1, sizeof(QueryRow)));
        row->fieldCount = static_cast<int32_t>(std::min<size_t>(fields.size(), 35));
        for (int32_t i = 0; i < row->fieldCount; ++i) row->fields[i] = strdup(fields[i].c_str());
        row->prev = prev;
        if (prev) prev->next = row;
        else first = row;
        prev = row;
    }
    if (first) *list = a.last ? prev : first;
    *handover = a.handover ? 1 : 0;
    if (!a.handover && first) kept.push_back(first);
    return a.result;
}

int32_t hostError(ZQ_Interpreter *, const char **message) {
    if (!errorPending) return 0;
    *message = errorNull ? nullptr : errorMessage.c_str();
    return 1;
}

void layout(const std::vector<Section> &sections) {
    makeDirs("proc");
    makeDirs("var/log");
    makeDirs("etc");
    writeFile("proc/cmdline", "tooltip=0\n");
    for (const Section &s : sections) {
        if (s.kind == "cmdline") {
            if (!s.words.empty() && s.words[0] == "none") unlink("proc/cmdline");
            else writeFile("proc/cmdline", s.body);
        } else if (s.kind == "file" && s.words.size() == 1) {
            writeFile(s.words[0], s.body);
        } else if (s.kind == "texts" && s.words.size() == 1) {
            std::vector<zqtextdb::Entry> entries;
            for (const std::string &l : lines(s.body)) {
                size_t eq = l.find('=');
                if (l.empty() || l[0] == '#' || eq == std::string::npos) continue;
                entries.push_back({l.substr(0, eq), unescape(l.substr(eq + 1))});
            }
            std::string image, error;
            if (zqtextdb::buildImage(entries, image, error)) writeFile(s.words[0], image);
        } else if (s.kind == "link" && s.words.size() == 2) {
            unlink(s.words[1].c_str());
            if (symlink(s.words[0].c_str(), s.words[1].c_str()) != 0) perror("symlink");
        } else if (s.kind == "query" && !s.words.empty()) {
            Answer a;
            for (size_t i = 1; i < s.words.size(); ++i) {
                if (s.words[i] == "keep") a.handover = false;
                else if (s.words[i] == "last") a.last = true;
                else if (s.words[i] == "fail") a.result = -1;
                else if (s.words[i] == "storefail") a.result = -1, a.storeOnFailure = true;
            }
            for (const std::string &l : lines(s.body)) {
                std::vector<std::string> fields;
                if (l != "#0") {
                    size_t start = 0;
                    for (size_t at; (at = l.find('|', start)) != std::string::npos; start = at + 1)
                        fields.push_back(unescape(l.substr(start, at - start)));
                    fields.push_back(unescape(l.substr(start)));
                }
                a.rows.push_back(fields);
            }
            answers[s.words[0]] = a;
        } else if (s.kind == "error") {
            errorPending = true;
            if (!s.words.empty() && s.words[0] == "null") errorNull = true;
            else errorMessage = s.body;
        }
    }
}

int32_t expected(const std::vector<std::string> &words, size_t at) {
    return words.size() > at ? static_cast<int32_t>(strtol(words[at].c_str(), nullptr, 10)) : 0;
}

// Lays out and plays one case in the current directory; returns the
// differences found, one line each.
std::string play(const std::string &path) {
    std::vector<Section> sections = parseCase(readFile(path));
    layout(sections);
    std::ostringstream problems;
    ZQ_Callbacks cb = {hostOpen, hostQuery, hostError};
    ZQ_Interpreter *interp = ZQ_Interpreter_Create(&cb);
    if (!interp) return "Create failed\n";
    std::string page;
    for (const Section &s : sections) {
        int32_t r = 0, want = 0;
        std::string what;
        if (s.kind == "vars") {
            for (const std::string &l : lines(s.body)) {
                size_t eq = l.find('=');
                if (eq == std::string::npos) continue;
                int32_t got = ZQ_Interpreter_SetVariable(interp, l.substr(0, eq).c_str(), unescape(l.substr(eq + 1)).c_str());
                if (got != 0) problems << "SetVariable " << l.substr(0, eq) << " returned " << got << "\n";
            }
            continue;
        } else if (s.kind == "clearvars") {
            ZQ_Interpreter_ClearVariables(interp);
            continue;
        } else if (s.kind == "lang") {
            const char *code = s.words.empty() ? nullptr : s.words[0] == "\"\"" ? "" : s.words[0].c_str();
            r = ZQ_Interpreter_SetLanguage(code);
            want = expected(s.words, 1);
            what = "SetLanguage";
        } else if (s.kind == "run" && !s.words.empty()) {
            int fd = memfd_create("page", 0);
            r = ZQ_Interpreter_Run(interp, s.words[0].c_str(), fd);
            off_t size = lseek(fd, 0, SEEK_END);
            std::string out(static_cast<size_t>(size), '\0');
            if (size > 0 && pread(fd, &out[0], out.size(), 0) != size) problems << "page unreadable\n";
            close(fd);
            page += out;
            want = expected(s.words, 1);
            what = "Run " + s.words[0];
        } else {
            continue;
        }
        if (r != want) problems << what << " returned " << r << ", expected " << want << "\n";
    }
    ZQ_Interpreter_Destroy(interp);
    for (QueryRow *rows : kept) freeRows(rows);
    static const std::regex times("Real Time [0-9]+ms, User Time [0-9]+ms, System Time [0-9]+ms");
    std::string log = std::regex_replace(readFile("var/log/vexlo_interpreter.log"), times,
                                         "Real Time Nms, User Time Nms, System Time Nms");
    for (const Section &s : sections) {
        if (s.kind == "page" && page != s.body) problems << "page differs:\n" << page << "\n--- expected:\n" << s.body << "\n";
        if (s.kind == "log" && log != s.body) problems << "log differs:\n" << log << "\n--- expected:\n" << s.body << "\n";
    }
    return problems.str();
}

void removeTree(const std::string &path) {
    if (DIR *dir = opendir(path.c_str())) {
        while (struct dirent *e = readdir(dir)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            std::string child = path + "/" + e->d_name;
            struct stat st;
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) removeTree(child);
            else unlink(child.c_str());
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s CASES_DIR\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    std::vector<std::string> cases;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".case") == 0) cases.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    std::sort(cases.begin(), cases.end());
    if (cases.empty()) {
        fprintf(stderr, "no cases in %s\n", dir.c_str());
        return 2;
    }
    int failed = 0;
    for (const std::string &c : cases) {
        char templ[] = "/tmp/zqshipped.XXXXXX";
        if (!mkdtemp(templ)) return 2;
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(templ) != 0) _exit(2);
            std::string problems = play(c);
            if (!problems.empty()) printf("%s:\n%s", c.c_str(), problems.c_str());
            fflush(stdout);
            exit(problems.empty() ? 0 : 1);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            printf("FAILED: %s\n", c.c_str());
            ++failed;
        }
        removeTree(templ);
    }
    printf("%zu cases, %d failed\n", cases.size(), failed);
    return failed ? 1 : 0;
}
