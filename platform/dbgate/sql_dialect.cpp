/*
 * Copies SQL in one pass while `quote` holds the open quote character, or zero outside quotes,
 * where "a.x = b.y(+)" becomes "a.x = b.y".
 */
#include "platform/dbgate/sql_dialect.h"

namespace dbgate {

std::string TranslateOracleSql(const std::string& sql) {
  std::string out;
  out.reserve(sql.size());
  char quote = 0;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote != 0) {
      out += c;
      if (c == quote) quote = 0;  // a doubled quote closes and reopens: same result
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      out += c;
      continue;
    }
    if (c == '(' && sql.compare(i, 3, "(+)") == 0) {
      // The loop's own increment passes the third character.
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace dbgate
