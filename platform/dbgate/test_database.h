// Test support: building a SQLite trading database from schema.sql and fixture scripts, with logins.
// Linked by tests only (library dbgate_test_support).
#pragma once

#include <string>
#include <vector>

namespace dbgate::testing {

// The schema file of the source tree (platform/dbgate/schema.sql).
std::string SchemaPath();

// The built dbgate-passwd tool.
std::string PasswdToolPath();

// Creates `db_path` afresh from schema.sql and then each script of `scripts` in order. 0 or -1 with `error`.
int CreateDatabase(const std::string& db_path, const std::vector<std::string>& scripts, std::string& error);

// Adds a login (role 'P' full, 'L' limited) with a cheap iteration count suited to tests.
int AddLogin(const std::string& db_path, const std::string& user, const std::string& password, char role,
             std::string& error);

}  // namespace dbgate::testing
