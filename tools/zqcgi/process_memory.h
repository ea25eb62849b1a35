#ifndef ZQCGI_PROCESS_MEMORY_H
#define ZQCGI_PROCESS_MEMORY_H

// The process's allocator (malloc and the rest) for a program that answers
// one request and ends; not thread-safe. SQLite takes the same memory
// through this call, made before SQLite is first used; false if SQLite
// refused it.
bool useProcessSqliteMemory();

#endif
