/*
 * Builds throwaway databases for tests: CreateDatabase runs the schema and then the fixture
 * scripts on a new file, and AddLogin stores a user in it through SetSqliteUser. Logins therefore
 * come after creation, which deletes whatever was at the path.
 */
#include "platform/dbgate/test_database.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/dbgate/user_store.h"

namespace dbgate::testing {
namespace {

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

}  // namespace

std::string SchemaPath() { return DBGATE_SCHEMA_FILE; }

std::string PasswdToolPath() { return DBGATE_PASSWD_TOOL; }

int CreateDatabase(const std::string& db_path, const std::vector<std::string>& scripts, std::string& error) {
  // The result is ignored, since the file need not exist.
  std::remove(db_path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    error = "cannot create " + db_path;
    sqlite3_close(db);
    return -1;
  }
  // The schema goes first because the fixtures fill its tables.
  std::vector<std::string> all{SchemaPath()};
  all.insert(all.end(), scripts.begin(), scripts.end());
  int result = 0;
  for (const std::string& script : all) {
    std::string sql;
    if (!ReadFile(script, sql)) {
      error = "cannot read " + script;
      result = -1;
      break;
    }
    char* message = nullptr;
    // Runs every statement of the script. The first error ends the build, and the partly built
    // file stays on disk.
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      error = script + ": " + (message != nullptr ? message : "error");
      sqlite3_free(message);
      result = -1;
      break;
    }
  }
  sqlite3_close(db);
  return result;
}

int AddLogin(const std::string& db_path, const std::string& user, const std::string& password, char role,
             std::string& error) {
  // The count of 1000, against a default of 100000, is stored with the record, so verification is
  // equally quick.
  return SetSqliteUser(db_path, user, password, role, 1000, error);
}

}  // namespace dbgate::testing
