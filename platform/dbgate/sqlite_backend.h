// The SQLite backend of dbgate: an existing database file, logins checked against dbgate_user, the Oracle
// function nvl registered, Oracle's "(+)" read (sql_dialect.h), SQLite errors turned into Oracle numbers.
#pragma once

#include <memory>
#include <string>

#include "platform/dbgate/backend.h"

namespace dbgate {

// `path` must name an existing database file (never created here).
std::unique_ptr<Connection> OpenSqliteConnection(const std::string& path, const std::string& user,
                                                 const std::string& password, Error& error);

// The Oracle number for a SQLite result code and message (exposed for tests).
int OracleCodeFor(int sqlite_code, const std::string& message);

}  // namespace dbgate
