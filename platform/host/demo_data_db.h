// The trading database of a demonstration working directory: schema, server version, the two
// logins of the session's two-stage login, the security master of the board, and investment
// plans, trade instances and positions of every plan type for operators 7 and 8.
#pragma once

#include <string>

#include "platform/quotelink/board_model.h"

namespace arbihost {

struct DemoLogins {
  std::string limited_user;         // reads v$instance and qzuserpassword (the if-config.xml login)
  std::string limited_password;
  std::string privileged_user;      // qzuserpassword l_user_type 5, the session's login
  std::string privileged_password;
  std::string privileged_cipher;    // its cipher text under encrypt_key
  std::string encrypt_key;          // the directory's own key, written to if-config.xml's encryptkey
};

// The schema of the trading database (platform/dbgate/schema.sql, built in).
extern const char* const kTradingSchemaSql;

// Creates `db_path` afresh (an existing file is replaced). 0, or -1 with `error` set.
int WriteDemoDatabase(const std::string& db_path, const boardmodel::Board& board, const DemoLogins& logins,
                      std::string* error);

}  // namespace arbihost
