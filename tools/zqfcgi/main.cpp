// SPDX-License-Identifier: MIT
// zqfcgi: the FastCGI responder for a device's pages. It answers request
// after request exactly as zqcgi answers one: the same settings (see
// settings.h), fields, headers and pages. Across requests it keeps the text
// databases mapped and the configuration database open with its compiled
// statements; each request gets an interpreter of its own and renders into
// the worker's memory, from where the page then goes out in one go.
//
// It is a small pre-forking server: the parent holds the listening socket
// and keeps ZQFCGI_WORKERS workers, which accept from it. A worker whose
// request runs past its time is ended by the parent, after its 503 where
// that can still be sent, and a new one takes its place, so the requests
// queued behind a runaway page are answered by the others; so does a
// worker that crashed. The web server starts it with the listening socket
// as standard input (lighttpd: fastcgi.server with "bin-path"), or it opens
// a socket of its own (ZQFCGI_SOCKET). Further settings:
//   ZQFCGI_WORKERS          workers (default 2, at most 64)
//   ZQFCGI_TIMEOUT_SECONDS  time limit of one request (default 10)
//   ZQFCGI_MAX_PAGE_BYTES   largest answer (default 4 MiB): a larger page
//                           stops growing and is answered 500
//   ZQFCGI_SOCKET           a Unix socket to listen on instead
//
// Exit status: 0 when told to stop (SIGTERM) or when the socket is gone;
// 2 an error at the start; 64 usage error (also: no listening socket).
#include <errno.h>
#include <fcgiapp.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sqlite3.h>

#include "cli.h"
#include "serve.h"
#include "settings.h"

using zqhost::Text;

namespace {

constexpr int kError = 2;
constexpr int kUsageError = 64;

// The name it was installed as (zqfcgi, zqfcgi-site), for its usage; its
// operator lines all begin "zqfcgi:", whichever variant writes them.
const char *program = "zqfcgi";
const char kLogName[] = "zqfcgi";

constexpr int kMaxWorkers = 64;
// zqfcgi's own settings, beside the shared ones of settings.h.
const zqhost::NumberSetting kWorkers = {"ZQFCGI_WORKERS", 2, 1, kMaxWorkers, "", "worker processes"};
const zqhost::NumberSetting kTimeout = {"ZQFCGI_TIMEOUT_SECONDS", 10, 1, 86400, "seconds", "time a request may take"};
const zqhost::NumberSetting kMaxPage = {"ZQFCGI_MAX_PAGE_BYTES", 4 << 20, 1024, 1LL << 30, "bytes", "largest answer"};

Text usage() {
    Text out = zqhost::format("usage: %s %-10s answer FastCGI requests on the listening socket that\n", program, "");
    out.appendf("       %*s is standard input (the web server starts it)\n", static_cast<int>(strlen(program)) + 11, "");
    out.appendf("       %1$s %2$-10s print this help (also -h)\n"
                "       %1$s %3$-10s print the version\n"
                "\n"
                "Settings (environment), as for zqcgi:\n",
                program, "--help", "--version");
    out += zqhost::settingsHelp();
    out += "and its own:\n";
    for (const zqhost::NumberSetting *s : {&kWorkers, &kTimeout, &kMaxPage}) out += zqhost::numberHelp(*s);
    out += "  ZQFCGI_SOCKET          a Unix socket to listen on instead of standard input\n"
           "Exit status: 0 told to stop or the socket is gone, 2 an error at the start,\n"
           "64 usage error.\n";
    return out;
}

// What the parent sees of a worker, in memory both share. A worker in
// kAnswerable may still be answered 503 by its own handler; in kSending
// part of its page may be out, so it can only be ended.
enum Phase { kIdle = 0, kAnswerable = 1, kSending = 2 };
// Lock-free atomics of 32 bits work between processes on every target;
// wider ones may take a lock of the process. Hence the deadline in tenths
// of a second of the monotonic clock (13 years from boot).
template <class T> struct Shared {
    static_assert(__atomic_always_lock_free(sizeof(T), 0), "the workers share their slots");
    T value;
    operator T() const { return __atomic_load_n(&value, __ATOMIC_SEQ_CST); }
    T load() const { return *this; }
    Shared &operator=(T v) {
        __atomic_store_n(&value, v, __ATOMIC_SEQ_CST);
        return *this;
    }
    T fetch_add(T v) { return __atomic_fetch_add(&value, v, __ATOMIC_SEQ_CST); }
};
struct Slot {
    Shared<int> phase;
    Shared<unsigned> deadline; // tenths of a second
    Shared<unsigned> serial;   // counts the worker's requests
};

// The parent's own record of a worker.
struct Worker {
    pid_t pid = 0;
    long long spawned = 0;
    unsigned warned = 0;      // serial of the request it was told to end
    long long warnedAt = 0;   // 0: not told
};

// Time a worker told to answer 503 has before it is killed.
constexpr long long kGraceMs = 1000;
// A page is allowed to grow this far past the limit before writes fail: a
// write cut short at the end then always shows as too long.
constexpr size_t kPageSlack = 128 * 1024;

FCGX_Request request;
Slot *slot = nullptr; // the worker's own slot
// Operator messages of the request; they go out after its page, so that the
// time limit's handler never meets the error stream half written.
Text messages;
char timeoutLine[160];

// The 503 of a request past its time, on the parent's word (SIGALRM).
// Nothing of the request has gone out yet: its answer is still in the
// worker's memory. The streams' functions copy into buffers allocated at
// accept and write, so they are safe here.
void timeUp(int) {
    static const char status[] = "Status: 503 Service Unavailable\n";
    static const char answer[] = "Content-Type: text/plain; charset=utf-8\n\n"
                                 "503 Service Unavailable\n";
    FCGX_PutStr(status, sizeof status - 1, request.out);
    FCGX_PutS(zqhost::kSecurityHeaders, request.out);
    FCGX_PutStr(answer, sizeof answer - 1, request.out);
    FCGX_PutStr(timeoutLine, static_cast<int>(strlen(timeoutLine)), request.err);
    FCGX_FClose(request.err);
    FCGX_FClose(request.out);
    _exit(kError);
}

// FCGX_GetParam compares each name whole; the first letter sorts out most.
const char *param(const char *name) {
    size_t n = strlen(name);
    for (char **p = request.envp; p && *p; ++p)
        if ((*p)[0] == name[0] && strncmp(*p, name, n) == 0 && (*p)[n] == '=') return *p + n + 1;
    return nullptr;
}

size_t readBody(char *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        size_t chunk = n - got > 65536 ? 65536 : n - got;
        int r = FCGX_GetStr(buf + got, static_cast<int>(chunk), request.in);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

// The page of the request, as the library and the host write it to its
// descriptor. The library writes each piece with a write(2) of its own,
// 120 and more for a status page; the worker takes the writes to the
// page's descriptor itself (write below) and sends the page in one go. It
// cannot grow past its limit and a little slack: the write that would
// fails (EFBIG), as a full file's does, so a page cut short at the end
// always shows as too long.
struct Page {
    int fd = -1;         // what the page is written to; it reaches no file
    bool taking = false; // while the request runs
    bool starved = false; // no memory for all of it: answered 500
    char *data = nullptr;
    size_t size = 0, room = 0, limit = 0;
    // A buffer this large after a larger page is given back.
    static constexpr size_t kKept = 256 * 1024;

    ssize_t take(const void *p, size_t n) {
        if (size >= limit) {
            errno = EFBIG;
            return -1;
        }
        if (n > limit - size) n = limit - size;
        if (size + n > room) {
            size_t want = room ? room : 64 * 1024;
            while (want < size + n) want *= 2;
            if (want > limit) want = limit;
            char *grown = static_cast<char *>(realloc(data, want));
            if (!grown) {
                starved = true;
                errno = ENOMEM;
                return -1;
            }
            data = grown;
            room = want;
        }
        memcpy(data + size, p, n);
        size += n;
        return static_cast<ssize_t>(n);
    }
    void clear() {
        size = 0;
        starved = false;
        if (room > kKept) {
            free(data);
            data = nullptr;
            room = 0;
        }
    }
};
Page page;

// FCGX sends the output stream in records of 8 KiB, each a write of its
// own; the page goes out in records of the most a record holds, in one
// writev for up to kRecords of them. Nothing of the request's output
// stream is buffered before it: FCGX_Finish_r then only ends the stream.
bool sendPage(const char *p, size_t size) {
    constexpr unsigned char kVersion = 1, kStdout = 6; // of the FastCGI protocol
    constexpr size_t kRecordBytes = 65528; // the largest multiple of 8 a record holds
    constexpr int kRecords = 64;
    unsigned char heads[kRecords][8];
    struct iovec iov[2 * kRecords];
    while (size > 0) {
        int parts = 0;
        size_t batch = 0;
        for (int r = 0; r < kRecords && batch < size; ++r) {
            size_t n = size - batch < kRecordBytes ? size - batch : kRecordBytes;
            unsigned char *h = heads[r];
            h[0] = kVersion;
            h[1] = kStdout;
            h[2] = static_cast<unsigned char>(request.requestId >> 8);
            h[3] = static_cast<unsigned char>(request.requestId);
            h[4] = static_cast<unsigned char>(n >> 8);
            h[5] = static_cast<unsigned char>(n);
            h[6] = h[7] = 0;
            iov[parts++] = {h, 8};
            iov[parts++] = {const_cast<char *>(p + batch), n};
            batch += n;
        }
        // A write cut short goes on where it stopped.
        struct iovec *at = iov;
        while (parts > 0) {
            ssize_t n = writev(request.ipcFd, at, parts);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            while (parts > 0 && static_cast<size_t>(n) >= at->iov_len) {
                n -= static_cast<ssize_t>(at->iov_len);
                ++at;
                --parts;
            }
            if (parts > 0) {
                at->iov_base = static_cast<char *>(at->iov_base) + n;
                at->iov_len -= static_cast<size_t>(n);
            }
        }
        p += batch;
        size -= batch;
    }
    return true;
}

// One worker: accepts from the socket until it is gone.
[[noreturn]] void work(zqhost::Site &site, int socket, long timeout, long long maxPage) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    struct sigaction sa = {};
    sa.sa_handler = timeUp;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    // A client that leaves shows as a failed write, not as a signal.
    signal(SIGPIPE, SIG_IGN);
    sigset_t alarmOnly, none;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &alarmOnly, nullptr);
    if (FCGX_InitRequest(&request, socket, 0) != 0) {
        fprintf(stderr, "%s: cannot set up FastCGI\n", kLogName);
        _exit(kError);
    }
    page.fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (page.fd < 0) {
        fprintf(stderr, "%s: no descriptor for the page: %s\n", kLogName, strerror(errno));
        _exit(kError);
    }
    page.limit = static_cast<size_t>(maxPage) + kPageSlack;
    const struct timespec now = {0, 0};
    while (FCGX_Accept_r(&request) >= 0) {
        messages.clear();
        // A word of the parent meant for the request before is void.
        while (sigtimedwait(&alarmOnly, nullptr, &now) == SIGALRM) {
        }
        slot->deadline = static_cast<unsigned>((zqhost::monotonicMs() + 99) / 100 + timeout * 10);
        slot->serial.fetch_add(1);
        slot->phase = kAnswerable;
        page.taking = true;
        sigprocmask(SIG_SETMASK, &none, nullptr);
        zqhost::serveRequest(site, {param, readBody, page.fd});
        sigprocmask(SIG_SETMASK, &alarmOnly, nullptr);
        slot->phase = kSending;
        page.taking = false;
        sigset_t pending;
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGALRM)) timeUp(SIGALRM);
        if (page.size > static_cast<size_t>(maxPage)) {
            // Only this line: the page's own messages told of a page that
            // was cut short.
            messages = zqhost::format("%s: 500 Internal Server Error: the page passed its size limit of %lld bytes\n",
                                      kLogName, maxPage);
            FCGX_PutS(zqhost::statusAnswer(500).c_str(), request.out);
        } else if (page.starved) {
            messages = zqhost::format("%s: 500 Internal Server Error: no memory for the whole page\n", kLogName);
            FCGX_PutS(zqhost::statusAnswer(500).c_str(), request.out);
        } else if (!sendPage(page.data, page.size)) {
            messages.appendf("%s: the answer could not be sent in full\n", kLogName);
        }
        page.clear();
        if (!messages.empty()) FCGX_PutStr(messages.data(), static_cast<int>(messages.size()), request.err);
        FCGX_Finish_r(&request);
        slot->phase = kIdle;
    }
    _exit(0);
}

const char *environment(const char *name) { return getenv(name); }

} // namespace

// Every write of the program and the libraries it links; those to the
// page's descriptor stay in the worker (Page above), the others go on.
extern "C" ssize_t write(int fd, const void *p, size_t n) {
    if (page.taking && fd == page.fd) return page.take(p, n);
    return syscall(SYS_write, fd, p, n);
}

int main(int argc, char **argv) {
    program = zqcli::programName(argc > 0 ? argv[0] : nullptr, "zqfcgi");
    int answered = zqcli::noArguments(program, argc, argv, usage().c_str());
    if (answered >= 0) return answered;
    long long timeout = 0, workers = 0, maxPage = 0;
    Text problem;
    if (!zqhost::readNumber(environment, kTimeout, timeout, problem) ||
        !zqhost::readNumber(environment, kWorkers, workers, problem) ||
        !zqhost::readNumber(environment, kMaxPage, maxPage, problem)) {
        fprintf(stderr, "%s: %s\n", kLogName, problem.c_str());
        return kError;
    }
    snprintf(timeoutLine, sizeof timeoutLine,
             "%s: 503 Service Unavailable: the request ran past its time limit of %lld s\n", kLogName, timeout);

    // One thread: SQLite needs no locks around its memory and connections,
    // nor statistics of its memory (as zqcgi).
    sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    zqhost::Site site(zqhost::readSettings(environment));
    site.settings.textRoot = ZQ_HOST_TEXT_ROOT;
    site.log = [](const char *message) { messages.appendf("%s: %s\n", kLogName, message); };
    if (chdir(site.settings.site.c_str()) != 0) {
        fprintf(stderr, "%s: cannot enter the site directory %s\n", kLogName, site.settings.site.c_str());
        return kError;
    }
    if (FCGX_Init() != 0) {
        fprintf(stderr, "%s: cannot set up FastCGI\n", kLogName);
        return kError;
    }
    int socket = 0;
    if (const char *path = getenv("ZQFCGI_SOCKET"); path && *path) {
        if (path[0] != '/' && path[0] != '.') {
            fprintf(stderr, "%s: ZQFCGI_SOCKET must be the path of a Unix socket\n", kLogName);
            return kError;
        }
        socket = FCGX_OpenSocket(path, 64);
        if (socket < 0) {
            fprintf(stderr, "%s: cannot listen on %s: %s\n", kLogName, path, strerror(errno));
            return kError;
        }
    } else if (FCGX_IsCGI()) {
        fprintf(stderr, "%s: standard input is no listening socket: the web server starts it\n", kLogName);
        fputs(usage().c_str(), stderr);
        return kUsageError;
    }

    void *shared = mmap(nullptr, sizeof(Slot) * kMaxWorkers, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        fprintf(stderr, "%s: no shared memory for the workers\n", kLogName);
        return kError;
    }
    Slot *slots = static_cast<Slot *>(shared);
    Worker pool[kMaxWorkers];
    sigset_t told;
    sigemptyset(&told);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&told, sig);
    sigprocmask(SIG_BLOCK, &told, nullptr);
    signal(SIGPIPE, SIG_IGN);

    auto spawn = [&](int i) {
        slots[i].phase = kIdle;
        slots[i].deadline = 0;
        pid_t pid = fork();
        if (pid == 0) {
            slot = &slots[i];
            work(site, socket, static_cast<long>(timeout), maxPage);
        }
        pool[i] = Worker();
        pool[i].pid = pid > 0 ? pid : 0;
        pool[i].spawned = zqhost::monotonicMs();
        if (pid < 0) fprintf(stderr, "%s: cannot start a worker: %s\n", kLogName, strerror(errno));
    };
    for (int i = 0; i < workers; ++i) spawn(i);

    bool socketGone = false;
    for (;;) {
        long long now = zqhost::monotonicMs(), wait = 1000;
        for (int i = 0; i < workers; ++i) {
            Worker &w = pool[i];
            if (w.pid == 0) {
                // A worker that could not start, or ended at once, is tried
                // again a second after its start: no fork storm.
                if (now - w.spawned >= 1000) spawn(i);
                else if (1000 - (now - w.spawned) < wait) wait = 1000 - (now - w.spawned);
                continue;
            }
            int phase = slots[i].phase;
            long long deadline = static_cast<long long>(slots[i].deadline.load()) * 100;
            unsigned serial = slots[i].serial;
            if (phase == kIdle) continue;
            if (w.warnedAt != 0 && w.warned == serial) {
                if (now - w.warnedAt >= kGraceMs) {
                    kill(w.pid, SIGKILL);
                    w.warnedAt = 0;
                } else if (kGraceMs - (now - w.warnedAt) < wait) {
                    wait = kGraceMs - (now - w.warnedAt);
                }
                continue;
            }
            if (now < deadline) {
                if (deadline - now < wait) wait = deadline - now;
                continue;
            }
            if (phase == kAnswerable) {
                kill(w.pid, SIGALRM);
                w.warned = serial;
                w.warnedAt = now;
                if (kGraceMs < wait) wait = kGraceMs;
            } else {
                fprintf(stderr, "%s: a request ran past its time limit of %lld s while its answer went out; "
                                "its worker was ended\n", kLogName, timeout);
                kill(w.pid, SIGKILL);
            }
        }
        if (wait < 1) wait = 1;
        struct timespec ts = {static_cast<time_t>(wait / 1000), static_cast<long>(wait % 1000) * 1000000};
        int sig = sigtimedwait(&told, nullptr, &ts);
        if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP) break;
        int status;
        pid_t pid;
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
            for (int i = 0; i < workers; ++i) {
                if (pool[i].pid != pid) continue;
                pool[i].pid = 0;
                // The parent's own ends of a worker were logged already.
                bool told = pool[i].warnedAt != 0;
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0) socketGone = true;
                else if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL)
                    fprintf(stderr, "%s: a worker ended by signal %d; a new one takes its place\n", kLogName,
                            WTERMSIG(status));
                else if (WIFEXITED(status) && !told)
                    fprintf(stderr, "%s: a worker ended with status %d; a new one takes its place\n", kLogName,
                            WEXITSTATUS(status));
            }
        }
        if (socketGone) break;
    }
    // Told to stop, or the socket is gone: the workers go too.
    for (int i = 0; i < workers; ++i)
        if (pool[i].pid > 0) kill(pool[i].pid, SIGTERM);
    long long until = zqhost::monotonicMs() + 2000;
    for (int left = 1; left > 0;) {
        left = 0;
        for (int i = 0; i < workers; ++i) {
            if (pool[i].pid <= 0) continue;
            if (waitpid(pool[i].pid, nullptr, WNOHANG) == pool[i].pid) pool[i].pid = 0;
            else ++left;
        }
        if (left > 0 && zqhost::monotonicMs() >= until) {
            for (int i = 0; i < workers; ++i)
                if (pool[i].pid > 0) kill(pool[i].pid, SIGKILL);
            until = zqhost::monotonicMs() + 2000;
        }
        if (left > 0) usleep(10000);
    }
    return 0;
}
