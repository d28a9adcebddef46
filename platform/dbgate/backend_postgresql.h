// The PostgreSQL backend of dbgate (libpq): the server checks the login, texts travel in GBK (client
// encoding), Oracle's nvl(a, b) and "(+)" are rewritten before a statement is sent, SQLSTATEs become
// Oracle numbers. A fetch runs read-only; executeSql opens a transaction that commit or rollback ends.
#pragma once

#include <memory>
#include <string>

#include "platform/dbgate/backend.h"

namespace dbgate {

// True for "postgresql://...", "postgres://..." and a libpq key=value string ("host=... dbname=...").
bool IsPostgresConnectId(const std::string& connect_id);

// Connects with `conninfo`; `user` and `password` (when not empty) override what it names. The password
// is handed to libpq only, never written into a text.
std::unique_ptr<Connection> OpenPostgresConnection(const std::string& conninfo, const std::string& user,
                                                   const std::string& password, Error& error);

// Oracle's two-argument nvl( rewritten as coalesce( outside quoted texts, identifiers and comments.
std::string RewriteNvlAsCoalesce(const std::string& sql);

// The Oracle number for a SQLSTATE ("" when the client lost the server and no SQLSTATE came back).
int OracleCodeForSqlState(const std::string& sqlstate);

// A numeric's text in the shortest exact decimal form: "12.500000" -> "12.5", "3.000" -> "3".
std::string TrimDecimal(const std::string& text);

}  // namespace dbgate
