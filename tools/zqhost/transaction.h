// SPDX-License-Identifier: MIT
// The one write transaction of the host's stores: BEGIN IMMEDIATE, so that
// a concurrent writer waits for the lock up front instead of failing
// halfway, and rolled back on every way out but commit().
#ifndef ZQHOST_TRANSACTION_H
#define ZQHOST_TRANSACTION_H

#include "text.h"

struct sqlite3;

namespace zqhost {

class Transaction {
public:
    explicit Transaction(sqlite3 *db);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    bool open() const { return open_; }
    // false when the commit failed (then rolled back); error, when given,
    // says why.
    bool commit(Text *error = nullptr);

private:
    sqlite3 *db_;
    bool open_ = false;
};

} // namespace zqhost

#endif
