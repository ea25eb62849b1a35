// zqfcgi: the FastCGI responder for a device's pages. One long-lived
// process answers request after request exactly as zqcgi answers one: the
// same settings (see serve.h), fields, headers and pages. Across requests
// it keeps the text databases mapped and the configuration database open
// with its compiled statements; each request gets an interpreter of its
// own and renders into a memory file, whose contents then go out.
//
// The web server starts it with the listening socket as standard input
// (lighttpd: fastcgi.server with "bin-path"). Further settings:
//   ZQFCGI_TIMEOUT_SECONDS  time limit of one request (default 10); a
//                           request past it is answered 503 where it still
//                           can be, and the process ends (the server starts
//                           a new one)
//
// Exit status: 0 when the server closes the socket; 2 an error, or a request
// past its time limit; 64 usage error (also: no listening socket).
#include <errno.h>
#include <fcgiapp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cli.h"
#include "serve.h"

namespace {

constexpr int kError = 2;
constexpr int kUsageError = 64;

const char kUsage[] =
    "usage: zqfcgi           answer FastCGI requests on the listening socket\n"
    "                        that is standard input (the web server starts it)\n"
    "       zqfcgi --help    print this help (also -h)\n"
    "       zqfcgi --version print the version\n"
    "\n"
    "Settings (environment), as for zqcgi:\n"
    "  ZQCGI_SITE       directory to work in (default /)\n"
    "  ZQCGI_TEMPLATES  template root inside it (default www)\n"
    "  ZQCGI_CONFIG     configuration database (default etc/config.db)\n"
    "  ZQCGI_LANG       language when the request has no lang field\n"
    "  ZQCGI_FRAGMENTS  folder of templates that are only included (default inc)\n"
    "and its own:\n"
    "  ZQFCGI_TIMEOUT_SECONDS  time a request may take (default 10)\n"
    "Exit status: 0 the server closed the socket, 2 an error or a request past\n"
    "its time limit, 64 usage error.\n";

FCGX_Request request;
// Operator messages of the request; they go out after its page, so that the
// time limit's handler never meets the error stream half written.
std::string messages;
char timeoutLine[160];

// The time limit's handler. Nothing of the request has gone out yet: its
// answer is still in the memory file. The streams' functions copy into
// buffers allocated at accept and write, so they are safe here.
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

const char *param(const char *name) { return FCGX_GetParam(name, request.envp); }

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

// The memory file's contents to the output stream, through a buffer kept
// for the next request (cheaper than mapping and unmapping it each time).
bool sendPage(int fd) {
    static std::string buffer;
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    size_t size = static_cast<size_t>(st.st_size);
    if (buffer.size() < size) buffer.resize(size);
    size_t got = 0;
    while (got < size) {
        ssize_t n = pread(fd, &buffer[got], size - got, static_cast<off_t>(got));
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    for (size_t sent = 0; sent < size;) {
        int n = size - sent > (1u << 30) ? 1 << 30 : static_cast<int>(size - sent);
        if (FCGX_PutStr(buffer.data() + sent, n, request.out) != n) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1) {
        if (argc == 2 && zqcli::isHelp(argv[1])) {
            fputs(kUsage, stdout);
            return 0;
        }
        if (argc == 2 && zqcli::isVersion(argv[1])) return zqcli::version("zqfcgi");
        return zqcli::usageError("zqfcgi", argv[1][0] == '-' ? zqcli::unknownOption(argv[1]) : "takes no arguments",
                                 kUsage);
    }
    long timeout = 10;
    if (const char *t = getenv("ZQFCGI_TIMEOUT_SECONDS"); t && *t) {
        char *end = nullptr;
        errno = 0;
        timeout = strtol(t, &end, 10);
        if (errno || *end || timeout < 1 || timeout > 86400) {
            fprintf(stderr, "zqfcgi: ZQFCGI_TIMEOUT_SECONDS must be a number of seconds from 1 to 86400\n");
            return kError;
        }
    }
    snprintf(timeoutLine, sizeof timeoutLine,
             "zqfcgi: 503 Service Unavailable: the request ran past its time limit of %ld s\n", timeout);

    zqhost::Site site(zqhost::readSettings(getenv));
    site.log = [](const std::string &message) { messages += "zqfcgi: " + message + "\n"; };
    if (chdir(site.settings.site.c_str()) != 0) {
        fprintf(stderr, "zqfcgi: cannot enter the site directory %s\n", site.settings.site.c_str());
        return kError;
    }
    if (FCGX_Init() != 0 || FCGX_IsCGI()) {
        fprintf(stderr, "zqfcgi: standard input is no listening socket: the web server starts zqfcgi\n");
        fputs(kUsage, stderr);
        return kUsageError;
    }
    if (FCGX_InitRequest(&request, 0, 0) != 0) {
        fprintf(stderr, "zqfcgi: cannot set up FastCGI\n");
        return kError;
    }
    struct sigaction sa = {};
    sa.sa_handler = timeUp;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    // A client that leaves shows as a failed write, not as a signal.
    signal(SIGPIPE, SIG_IGN);

    while (FCGX_Accept_r(&request) >= 0) {
        messages.clear();
        int page = memfd_create("zqfcgi-page", MFD_CLOEXEC);
        if (page < 0) {
            FCGX_PutS("Status: 500 Internal Server Error\n", request.out);
            FCGX_PutS(zqhost::kSecurityHeaders, request.out);
            FCGX_PutS("Content-Type: text/plain; charset=utf-8\n\n500 Internal Server Error\n", request.out);
            FCGX_FPrintF(request.err, "zqfcgi: 500 Internal Server Error: no memory file: %s\n", strerror(errno));
            continue;
        }
        alarm(static_cast<unsigned>(timeout));
        zqhost::serveRequest(site, {param, readBody, page});
        alarm(0);
        if (!sendPage(page)) messages += "zqfcgi: the answer could not be sent in full\n";
        close(page);
        if (!messages.empty()) FCGX_PutStr(messages.data(), static_cast<int>(messages.size()), request.err);
    }
    return 0;
}
