/*
 * Adapts a session's Fetch to the SqlFetcher signature, capturing the session by reference.
 */
#include "database/session_fetch.h"

#include "database/qry_sql.h"

SqlFetcher SessionFetcher(CQrySQL& session) {
  return [&session](const std::string& sql, std::string* answer) { return session.Fetch(sql, answer); };
}
