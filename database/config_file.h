// if-config.xml, the plug-in's deployment settings in the working directory: the database login
// (`db` section, read by the database session) and the log writer's settings (`log` section).
// A plaintext password found in the file is replaced by its cipher text on the first read.
#pragma once

#include <string>

#include "arbi/password_cipher.h"  // the default key setting
#include "runtime/log_config.h"  // the file's path and its `log` section

class CQZLog;

// The `db` section as the database session uses it. Holds secrets: never log password or key.
struct DbConfig {
  std::string dbname;       // connect identifier, passed unchanged to the database library
  std::string username;     // limited user's login name
  std::string password;     // plaintext in effect (deciphered when the file holds cipher text)
  std::string encrypt_key;  // key text in effect (`encryptkey`, else the default key setting)
  int sessions = 4;         // `sessions`: database sessions that run queries side by side (1 to 64)
};

inline constexpr int kDefaultDbSessions = 4;
inline constexpr int kMaxDbSessions = 64;

// The default key setting: $ARBI_DEFAULT_ENCRYPT_KEY, or the shipped value when unset or empty.
std::string DefaultEncryptKey();

// Reads the `db` section of the file at `path`. A plaintext password is enciphered and written
// back (with the key in effect when `encryptkey` was empty); the file is replaced atomically or
// not at all. 0 and *out filled on success; -1 with *out untouched when the file cannot be read
// or parsed, lacks `db`, cannot be rewritten, or the password cannot be enciphered/deciphered.
// Logs to `log` (never the password or key). One caller at a time per file.
int ReadDbConfig(const std::string& path, DbConfig* out, CQZLog* log);
