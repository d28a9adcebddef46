// The local Oracle client as the database session sees it: the Oracle home, the version-10 alias of the
// client library, the "sqlplus -v" probe and the version texts compared at connect.
#pragma once

#include <string>

class CQZLog;

namespace qry_sql {

// $ORACLE_HOME, logged to `log` at debug level; "" (with the "not configured" line) when unset.
std::string ReadOracleHome(CQZLog* log);

// When <home>/BIN/orasql10.dll is missing, copies the first of orasql9, 10, 11, 12, 13 .dll found there
// over it. Does nothing for an empty home.
void AliasOracleClient(const std::string& oracle_home);

// What "sqlplus -v" prints (stdout and stderr), at most 255 characters; "" when it cannot be started.
std::string RunSqlplusProbe();

// The client version in a probe text: the 9 characters from the first space at or after position 10 of
// the banner (the text after any leading line breaks), spaces trimmed; "" when there is no such space.
std::string ClientVersionFromProbe(const std::string& probe);

// The server version: the first 8 characters of the version column.
std::string ServerVersionFromColumn(const std::string& column);

// The kind of database a connect identifier names: "sqlite" (sqlite:PATH), "odbc" (odbc:...),
// "postgresql" (a postgres:// or postgresql:// URI, or key=value words), else "oracle" (a TNS alias,
// host:port/service, //host/service or a (DESCRIPTION=...) descriptor). Only for "oracle" do the client
// version probe and the comparison with the server's version mean anything.
std::string ConnectIdentifierKind(const std::string& connect_id);

// `text` without spaces at both ends.
std::string TrimSpaces(const std::string& text);

}  // namespace qry_sql
