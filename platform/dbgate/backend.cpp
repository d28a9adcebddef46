// Choosing the backend by the connect identifier's prefix.
#include "platform/dbgate/backend.h"

#include <cstdio>

#include "platform/dbgate/backend_odbc.h"
#include "platform/dbgate/backend_postgresql.h"
#include "platform/dbgate/sqlite_backend.h"

namespace dbgate {

// The sign of `code` is dropped and the number padded to five digits, so -942 and 942 both give
// "ORA-00942: ", while -12154 gives "ORA-12154: ".
std::string OraText(int code, const std::string& message) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "ORA-%05d: ", code < 0 ? -code : code);
  return prefix + message;
}

std::unique_ptr<Connection> OpenConnection(const std::string& connect_id, const std::string& user,
                                           const std::string& password, Error& error) {
  const std::string sqlite_prefix = "sqlite:";
  // This prefix is matched case-sensitively, and an identifier shorter than the prefix simply does
  // not match. Only what follows the colon goes on as the path.
  if (connect_id.compare(0, sqlite_prefix.size(), sqlite_prefix) == 0) {
    return OpenSqliteConnection(connect_id.substr(sqlite_prefix.size()), user, password, error);
  }
  // The first test that claims the identifier decides; a failure inside that backend is returned
  // as it is, without trying the next one.
  if (IsOdbcConnectId(connect_id)) return OpenOdbcConnection(connect_id, user, password, error);
  if (IsPostgresConnectId(connect_id)) return OpenPostgresConnection(connect_id, user, password, error);
  error.code = kOraUnresolvedIdentifier;
  error.text = OraText(error.code, "TNS:could not resolve the connect identifier specified (\"" + connect_id +
                                       "\"; this build serves sqlite:PATH, PostgreSQL and ODBC connection strings)");
  return nullptr;
}

}  // namespace dbgate
