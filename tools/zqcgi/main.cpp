// zqcgi: the CGI/1.1 program a device's web server runs for its pages.
//
// The request path (PATH_INFO) names a template below the template root;
// the query string and a form-encoded POST body become request variables;
// the page goes to standard output after its header lines. Operator
// messages go to standard error, which the server keeps in its error log;
// they never quote request values. The request handling and its settings
// are in serve.h; zqcgi adds one:
//   ZQCGI_CPU_SECONDS  processor time a request may take (default 10)
//
// Exit status: 0 once the request is answered, whatever the answer's status;
// 64 usage error. Run by a server (GATEWAY_INTERFACE set) it ignores its
// arguments, which a server may fill with the words of a query string.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "serve.h"

namespace {

constexpr int kUsageError = 64;

const char kUsage[] =
    "usage: zqcgi            answer the CGI request in the environment\n"
    "       zqcgi --help     print this help\n"
    "\n"
    "Settings (environment):\n"
    "  ZQCGI_SITE       directory to work in (default /)\n"
    "  ZQCGI_TEMPLATES  template root inside it (default www)\n"
    "  ZQCGI_CONFIG     configuration database (default etc/config.db)\n"
    "  ZQCGI_LANG       language when the request has no lang field\n"
    "  ZQCGI_CPU_SECONDS  processor time a request may take (default 10)\n"
    "  ZQCGI_FRAGMENTS  folder of templates that are only included (default inc)\n"
    "Exit status: 0 the request was answered, 64 usage error.\n";

size_t readStdin(char *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(0, buf + got, n - got);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

const char *environment(const char *name) { return getenv(name); }

// Sets the processor-time limit: a request that loops ends with SIGXCPU.
bool limitCpu(std::string &why) {
    const char *given = getenv("ZQCGI_CPU_SECONDS");
    std::string text = given && *given ? given : "10";
    rlim_t seconds = 0;
    bool ok = text.size() <= 6;
    for (char c : text) ok = ok && c >= '0' && c <= '9';
    if (ok) seconds = static_cast<rlim_t>(atol(text.c_str()));
    if (!ok || seconds == 0) {
        why = "ZQCGI_CPU_SECONDS is not a whole number of seconds from 1 to 999999";
        return false;
    }
    struct rlimit cur;
    if (getrlimit(RLIMIT_CPU, &cur) != 0) cur.rlim_max = RLIM_INFINITY;
    struct rlimit lim;
    // The hard limit a second later ends the process even if SIGXCPU is caught.
    lim.rlim_cur = seconds;
    lim.rlim_max = cur.rlim_max == RLIM_INFINITY || cur.rlim_max > seconds + 1 ? seconds + 1 : cur.rlim_max;
    if (lim.rlim_cur > lim.rlim_max) lim.rlim_cur = lim.rlim_max;
    if (setrlimit(RLIMIT_CPU, &lim) != 0) {
        why = "cannot set the processor-time limit";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 1 && !getenv("GATEWAY_INTERFACE")) {
        if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
            fputs(kUsage, stdout);
            return 0;
        }
        fputs(kUsage, stderr);
        return kUsageError;
    }
    zqhost::Site site(zqhost::readSettings(environment));
    site.log = [](const std::string &message) { fprintf(stderr, "zqcgi: %s\n", message.c_str()); };

    // A client that leaves closes the pipe: the next write ends the process,
    // whatever the server let it inherit.
    signal(SIGPIPE, SIG_DFL);
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipeOnly, nullptr);
    std::string why;
    if (!limitCpu(why)) {
        zqhost::answerStatus(site, 1, 500, why);
        return 0;
    }

    if (chdir(site.settings.site.c_str()) != 0) {
        zqhost::answerStatus(site, 1, 500, "cannot enter the site directory " + site.settings.site);
        return 0;
    }
    zqhost::serveRequest(site, {environment, readStdin, 1});
    return 0;
}
