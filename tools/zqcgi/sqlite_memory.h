// SPDX-License-Identifier: MIT
#ifndef ZQCGI_SQLITE_MEMORY_H
#define ZQCGI_SQLITE_MEMORY_H

// Gives SQLite an allocator for a process that answers one request and
// ends. Call before SQLite is first used; false if SQLite refused it.
bool useProcessSqliteMemory();

#endif
