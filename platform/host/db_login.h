// The limited login of if-config.xml's <db> section, as the host's own dbgate users (the table
// service's securities and the database probe) read it.
#pragma once

#include <string>

namespace hostkit {

struct DbLogin {
  std::string dbname;
  std::string user;
  std::string password;  // deciphered (or the stored text when it is too short to be cipher text)
  std::string key;       // the key in effect: <encryptkey>, else $ARBI_DEFAULT_ENCRYPT_KEY, else the default
};

enum class DbLoginRead {
  kOk,
  kNotConfigured,  // no <db><dbname>
  kBad,            // the file cannot be read under the settings limits, is not XML, or its password
                   // does not decipher with the key in effect
};

// Reads the login of `path`; `why` tells what is missing or wrong.
DbLoginRead ReadDbLogin(const std::string& path, DbLogin* login, std::string* why);

// Overwrites a secret before letting go of it.
void WipeSecret(std::string* secret);

}  // namespace hostkit
