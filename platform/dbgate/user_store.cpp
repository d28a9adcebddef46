/*
 * Stores a login in an existing database, adding the user or replacing the salt, hash, iteration
 * count and role of one already there. Arguments are checked and the password hashed before the
 * file is opened, so bad input never touches the database.
 */
#include "platform/dbgate/user_store.h"

#include <sqlite3.h>

#include "platform/dbgate/password_hash.h"

namespace dbgate {

int SetSqliteUser(const std::string& db_path, const std::string& user, const std::string& password, char role,
                  int iterations, std::string& error) {
  if (user.empty()) {
    error = "empty user name";
    return -1;
  }
  if (role != 'P' && role != 'L') {
    error = "role must be P or L";
    return -1;
  }
  PasswordRecord record;
  if (!MakePasswordRecord(password, iterations, record)) {
    error = "cannot hash the password (iterations 1.." + std::to_string(kMaxIterations) + ")";
    return -1;
  }
  sqlite3* db = nullptr;
  // No create flag, so a mistyped path fails instead of producing an empty database.
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    error = "cannot open " + db_path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return -1;
  }
  sqlite3_busy_timeout(db, 5000);
  // One statement serves both cases: on a name conflict, `excluded` stands for the row that could
  // not be inserted. This needs a unique key on vc_user_name.
  const char* sql =
      "insert into dbgate_user (vc_user_name, vc_salt, l_iterations, vc_password_hash, c_user_role) "
      "values (?1, ?2, ?3, ?4, ?5) on conflict (vc_user_name) do update set vc_salt = excluded.vc_salt, "
      "l_iterations = excluded.l_iterations, vc_password_hash = excluded.vc_password_hash, "
      "c_user_role = excluded.c_user_role";
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  if (rc == SQLITE_OK) {
    const std::string role_text(1, role);
    sqlite3_bind_text(statement, 1, user.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, record.salt_hex.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(statement, 3, record.iterations);
    sqlite3_bind_text(statement, 4, record.hash_hex.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 5, role_text.c_str(), -1, SQLITE_TRANSIENT);
    rc = sqlite3_step(statement);
  }
  // A failed prepare never yields SQLITE_DONE, so it also ends as -1.
  const int result = (rc == SQLITE_DONE) ? 0 : -1;
  // Read before the handle is closed, since the message belongs to it.
  if (result != 0) error = std::string("cannot store the user: ") + sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return result;
}

}  // namespace dbgate
