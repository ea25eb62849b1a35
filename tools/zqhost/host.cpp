// SPDX-License-Identifier: MIT
#include "host.h"

#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "paths.h"

namespace zqhost {

// The callbacks are static functions and find their host through this pointer, so a host must stay
// alive while an interpreter may still call them.
Host *Host::current_ = nullptr;

// resolver_ points into this same object here, so a copied host would keep pointing at the old
// one; copying is deleted.
Host::Host(const Text &templateRoot, ConfigDb *db, Logger log)
    : templateRoot_(templateRoot), ownResolver_(templateRoot), resolver_(&ownResolver_), db_(db), log_(log) {}

// ownResolver_ is only a filler in this form; lookups go through the caller's resolver and share
// its cached root.
Host::Host(Resolver &resolver, ConfigDb *db, Logger log)
    : templateRoot_(resolver.root()), ownResolver_(""), resolver_(&resolver), db_(db), log_(log) {}

Host::~Host() {
    // A newer host may have taken over since, and its registration has to survive this one.
    if (current_ == this) current_ = nullptr;
}

ZQ_Callbacks Host::callbacks() {
    current_ = this;
    return ZQ_Callbacks{&Host::openTemplate, &Host::fQuery, &Host::getError};
}

bool Host::setVariable(ZQ_Interpreter *interp, const Text &name, const Text &value) {
    // Recorded before the interpreter is asked, so a value it refuses still stays in vars_ for
    // statements.
    vars_.push(Field{name, value});
    errorKnown_ = false; // error statements may depend on it
    return ZQ_Interpreter_SetVariable(interp, name.c_str(), value.c_str()) == 0;
}

void Host::setErrorOverride(bool pending, const char *message) {
    hasOverride_ = true;
    overridePending_ = pending;
    // A message counts only with a pending error: (true, null) is an error without text, (false,
    // "x") is no error at all.
    overrideHasMessage_ = pending && message;
    overrideMessage_ = overrideHasMessage_ ? message : "";
    errorKnown_ = false;
}

// Kept in resolved form because openTemplate compares resolved paths; a file that does not exist
// leaves it empty and allows nothing.
void Host::allowFile(const Text &path) { allowedFile_ = resolvedPath(path); }

Text printableName(const char *name) {
    size_t n = strlen(name);
    // Quotes, blanks and line ends fail the test, so a name can neither close its quotes nor start
    // a new log line. name must not be null.
    bool plain = n > 0 && n <= 128;
    for (size_t i = 0; plain && i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        plain = isalnum(c) || c == '.' || c == '_' || c == '-' || c == ':' || c == '/';
    }
    return plain ? "'" + Text(name) + "'" : Text("(name not shown)");
}

int32_t Host::openTemplate(ZQ_Interpreter *, const char *path) {
    Host *h = current_;
    if (!h || !path) return -1;
    Text why;
    // The test for an empty allowedFile_ matters: resolvedPath gives an empty text for a missing
    // path, and two empty texts would match.
    PathCheck check = !h->allowedFile_.empty() && resolvedPath(path) == h->allowedFile_
                          ? PathCheck::Ok
                          : checkTemplatePath(*h->resolver_, path, why);
    if (check != PathCheck::Ok) {
        h->say(Text(check == PathCheck::Refused ? "template refused: " : "template not opened: ") +
               printableName(path) + ": " + why);
        return -1;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    return fd < 0 ? -1 : fd;
}

int32_t Host::fQuery(ZQ_Interpreter *, int32_t mode, const char *name, QueryRow **list, int32_t *handover) {
    Host *h = current_;
    *handover = 1;
    if (!h || !h->db_ || !h->db_->isOpen()) {
        if (h) h->say("query " + printableName(name) + " failed: no configuration database");
        return -1;
    }
    Text error;
    ConfigDb::Result r = h->db_->query(name, mode, h->vars_, list, error);
    if (r != ConfigDb::Result::Ok) {
        h->say("query " + printableName(name) + " failed: " + error);
        return -1;
    }
    return 0;
}

int32_t Host::getError(ZQ_Interpreter *, const char **message) {
    Host *h = current_;
    if (!h) return 0;
    if (!h->errorKnown_) {
        // Set before the database is asked, so a failing lookup is logged once and not repeated
        // until setVariable or setErrorOverride clears the flag.
        h->errorKnown_ = true;
        if (h->hasOverride_) {
            // An override wins even when a database is open.
            h->errorPending_ = h->overridePending_;
            h->errorHasMessage_ = h->overrideHasMessage_;
            h->errorMessage_ = h->overrideMessage_;
        } else if (h->db_ && h->db_->isOpen()) {
            Text error;
            h->errorPending_ = h->db_->pendingError(h->vars_, h->errorHasMessage_, h->errorMessage_, error);
            if (!error.empty()) h->say("pending error unknown: " + error);
        } else {
            h->errorPending_ = h->errorHasMessage_ = false;
        }
    }
    if (!h->errorPending_) return 0;
    *message = h->errorHasMessage_ ? h->errorMessage_.c_str() : nullptr;
    return 1;
}

} // namespace zqhost
