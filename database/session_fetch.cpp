#include "database/session_fetch.h"

#include "database/qry_sql.h"

int FetchThroughSession(const std::string& sql, std::string* answer) {
  return CQrySQL::Instance()->Fetch(sql, answer);
}
