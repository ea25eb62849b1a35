// zqcgi: the CGI/1.1 program a device's web server runs for its pages.
//
// The request path (PATH_INFO) names a template below the template root;
// the query string and a form-encoded POST body become request variables;
// the page goes to standard output after its Content-Type header. Operator
// messages go to standard error, which the server keeps in its error log;
// they never quote request values. The settings are listed in serve.h.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "serve.h"

namespace {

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

} // namespace

int main() {
    zqhost::Site site(zqhost::readSettings(environment));
    site.log = [](const std::string &message) { fprintf(stderr, "zqcgi: %s\n", message.c_str()); };
    if (chdir(site.settings.site.c_str()) != 0) {
        zqhost::answerStatus(site, 1, 500, "cannot enter the site directory " + site.settings.site);
        return 0;
    }
    zqhost::serveRequest(site, {environment, readStdin, 1});
    return 0;
}
