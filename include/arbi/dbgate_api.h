// The thirteen entry points of dbgate (libdbgate.so, logically "dbgate.dll"), as the plug-in resolves them.
// A context index >= 0 names one connection; errors are negated Oracle error numbers (-942 missing table,
// -900 invalid statement, -3113 lost or closed connection, -1017 wrong login, -1031 not permitted).
// Texts handed out through `char**` belong to the library and are freed with deleteP. Any thread may call;
// calls on one context run one at a time.
#pragma once

struct PackerInterface;

extern "C" {

// Connects as `user`; returns the context index, or -1 with an error text (cut to err_size-1) in `err`.
// Identifier "sqlite:PATH": PATH must be an existing database file.
// A PostgreSQL connection string ("postgresql://host:port/db", "postgres://...", "host=... dbname=...")
// selects the server, which checks the login; `user` and `password` override what the string names.
// "odbc:DSN", "odbc:CONNECTION-STRING" or a bare ODBC connection string ("DRIVER={...};SERVER=...") goes
// through the ODBC driver manager, the driver checking the login; `user` and `password` become UID and PWD.
typedef int (*ConnectDbFn)(const char* connect_id, const char* user, const char* password, char* err, int err_size);
// 0 and the result-set XML in *result, or an error code and (possibly) an error text in *result.
typedef int (*FetchSqlFn)(int context, const char* sql, char** result);
// Runs one statement inside the context's transaction (opened on demand, ended by commit or rollback).
// 0, or an error code with an error text in *error.
typedef int (*ExecuteSqlFn)(int context, const char* sql, char** error);
typedef int (*DisConnectDbFn)(int context);  // rolls back an open transaction; 0 on success
typedef void (*DeletePFn)(char* text);
// As fetchSql with at most max_rows rows (max_rows <= 0: all).
typedef int (*FetchSqlExFn)(int context, const char* sql, int max_rows, char** result);
// Runs the statements of `sql` (separated by ';') as one unit: all or, on the first error, none.
typedef int (*BatchExecuteSqlFn)(int context, const char* sql, char** error);
// As executeSql, also giving the number of rows changed.
typedef int (*ExecuteSqlExFn)(int context, const char* sql, int* rows_changed, char** error);
typedef int (*CommitFn)(int context);
typedef int (*RollbackFn)(int context);
// Re-opens the context's connection with its login; 0, or an error code with a text in `err`.
typedef int (*ReLinkDbFn)(int context, char* err, int err_size);
// Fetches into a host packer: one column per result column (I, D or S), one row per result row.
// The caller has begun the pack and ends it. 0, or an error code with an error text in *error.
typedef int (*FetchSqlIZ6Fn)(int context, const char* sql, PackerInterface* packer, char** error);
typedef int (*FetchSqlExIZ6Fn)(int context, const char* sql, int max_rows, PackerInterface* packer, char** error);

}  // extern "C"
