// SPDX-License-Identifier: MIT
// zqcheck --lsp: the checker as a language server for the template author's
// editor, over standard input and output.
#ifndef ZQCHECK_LSP_H
#define ZQCHECK_LSP_H

namespace zqcheck {

// Serves until the client's exit: 0 after a shutdown, 1 without one (also
// when the input ends).
int runLanguageServer();

} // namespace zqcheck

#endif
