// The ODBC backend of dbgate (unixODBC): any database with an ODBC driver, Oracle through Oracle's own
// driver among them. Texts cross the driver in UTF-16 (the wide calls) and reach the caller in GBK;
// diagnostics become negated Oracle numbers (the native number when the database is Oracle, else by
// SQLSTATE); on PostgreSQL nvl( and "(+)" are rewritten as the libpq backend does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dbgate/backend.h"

namespace dbgate {

// True for "odbc:DSN", "odbc:CONNECTION-STRING" and a bare ODBC connection string whose first keyword is
// DSN, DRIVER or FILEDSN ("DRIVER={PostgreSQL Unicode};SERVER=db;DATABASE=trade").
bool IsOdbcConnectId(const std::string& connect_id);

// The connection string that `connect_id` stands for, with `user` and `password` (when not empty) as UID
// and PWD in place of whatever login it names. The result holds the password: never log it.
std::string OdbcConnectionString(const std::string& connect_id, const std::string& user, const std::string& password);

// Connects through the driver manager. nullptr with `error` set on failure; the error text never holds
// the password.
std::unique_ptr<Connection> OpenOdbcConnection(const std::string& connect_id, const std::string& user,
                                               const std::string& password, Error& error);

// The Oracle number for a driver diagnostic. `oracle`: the database is Oracle, whose native numbers are
// Oracle's own.
int OracleCodeForOdbcDiagnostic(const std::string& sqlstate, int native_error, bool oracle);

// The statements of a batch, split at ';' outside quoted texts, identifiers and comments; blank ones dropped.
std::vector<std::string> SplitStatements(const std::string& sql);

enum class FetchCheck { kQuery, kEmpty, kNotAQuery, kSeveral };
// Whether `sql` is one statement that reads (its first word SELECT or WITH, after comments and "("); for a
// query, `statement` (when given) receives it without the separator.
FetchCheck CheckFetchStatement(const std::string& sql, std::string* statement = nullptr);

}  // namespace dbgate
