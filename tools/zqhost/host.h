// SPDX-License-Identifier: MIT
// The callbacks of a host that serves a site: templates from a template
// root, queries and pending errors from a configuration database.
#ifndef ZQHOST_HOST_H
#define ZQHOST_HOST_H

#include "configdb.h"
#include "paths.h"
#include "request.h"
#include "text.h"
#include "zqinterpreter.h"

namespace zqhost {

// Messages for the operator (standard error of the program), one line each
// without its line end.
using Logger = Callback<void(const char *)>;

class Host {
public:
    Host(const Text &templateRoot, ConfigDb *db, Logger log);
    // A host whose paths resolve through a resolver that outlives it (the
    // root resolved once for many requests).
    Host(Resolver &resolver, ConfigDb *db, Logger log);
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // The callbacks for ZQ_Interpreter_Create. One host serves a process at
    // a time: the callbacks reach the host that made them last.
    ZQ_Callbacks callbacks();

    // Request variables as the host set them; statements bind from these.
    // Sets each on interp too. Returns false when the library refused one.
    bool setVariable(ZQ_Interpreter *interp, const Text &name, const Text &value);

    // A pending error that replaces the database's answer: with message
    // (a null message: an error without one), or none at all (pending false).
    void setErrorOverride(bool pending, const char *message);

    // A file the open callback accepts even outside the root (the main
    // template a template author names on the command line).
    void allowFile(const Text &path);

    const Text &templateRoot() const { return templateRoot_; }
    // Resolves paths below the template root, the root once.
    Resolver &resolver() { return *resolver_; }

    // The request variables set so far, as statements bind them.
    const VarLookup &lookup() const { return vars_; }

private:
    static int32_t openTemplate(ZQ_Interpreter *interp, const char *path);
    static int32_t fQuery(ZQ_Interpreter *interp, int32_t mode, const char *name, QueryRow **list,
                          int32_t *handover);
    static int32_t getError(ZQ_Interpreter *interp, const char **message);
    void say(const Text &line) const {
        if (log_) log_(line.c_str());
    }

    Text templateRoot_;
    Resolver ownResolver_;
    Resolver *resolver_;
    Text allowedFile_;
    ConfigDb *db_;
    Logger log_;
    Fields vars_;
    bool hasOverride_ = false, overridePending_ = false, overrideHasMessage_ = false;
    Text overrideMessage_;
    bool errorKnown_ = false;
    bool errorPending_ = false;
    bool errorHasMessage_ = false;
    Text errorMessage_;
    static Host *current_;
};

// A query name or path fit for a log line: shown when it is short and
// plain, otherwise withheld (a template may build it from request values).
Text printableName(const char *name);

} // namespace zqhost

#endif
