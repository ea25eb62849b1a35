// SPDX-License-Identifier: MIT
// The requests of zqcheck --lsp: what the site knows (texts, includes,
// variables, the commands) where the editor points, and the did-you-mean
// of a finding as an edit.
#ifndef ZQCHECK_LSP_REQUESTS_H
#define ZQCHECK_LSP_REQUESTS_H

#include <string>

#include "lsp_site.h"

namespace zqcheck {
namespace lsp {

struct Reply {
    json result;
    int error = 0;
    std::string message;
};

Reply fail(int code, const std::string &message);
Reply ok(json result);

// The open document a request names, or null.
const Document *documentOf(const Server &s, const json &params);

Reply initialize(Server &s, const json &params);
Reply hover(Server &s, const json &params);
Reply definition(Server &s, const json &params);
Reply completion(Server &s, const json &params);
Reply codeActions(Server &s, const json &params);

} // namespace lsp
} // namespace zqcheck

#endif
