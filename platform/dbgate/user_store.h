// Adding or changing a login in the dbgate_user table of a SQLite database (used by dbgate-passwd and tests).
#pragma once

#include <string>

namespace dbgate {

// Role 'P' reads every table, 'L' only v$instance and qzuserpassword. The file must exist and hold the
// dbgate_user table. 0 on success, else -1 with `error` set.
int SetSqliteUser(const std::string& db_path, const std::string& user, const std::string& password, char role,
                  int iterations, std::string& error);

}  // namespace dbgate
