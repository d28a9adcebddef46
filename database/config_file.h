// if-config.xml, the plug-in's deployment settings in the working directory: the database login
// (`db` section, read by the database session) and the log writer's settings (`log` section).
// A plaintext password found in the file is replaced by its cipher text on the first read.
#pragma once

#include <string>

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

// The performance-log switch of the `log` section.
struct PerfConfig {
  bool enabled = false;
  std::string file;
};

inline constexpr const char* kConfigFileName = "if-config.xml";
inline constexpr const char* kDefaultEncryptKeyVariable = "ARBI_DEFAULT_ENCRYPT_KEY";
inline constexpr const char* kShippedDefaultEncryptKey = "Wr7bZk2pYc5m";

// <current directory>/if-config.xml.
std::string ConfigFilePath();

// The default key setting: $ARBI_DEFAULT_ENCRYPT_KEY, or the shipped value when unset or empty.
std::string DefaultEncryptKey();

// Reads the `db` section of the file at `path`. A plaintext password is enciphered and written
// back (with the key in effect when `encryptkey` was empty); the file is replaced atomically or
// not at all. 0 and *out filled on success; -1 with *out untouched when the file cannot be read
// or parsed, lacks `db`, cannot be rewritten, or the password cannot be enciphered/deciphered.
// Logs through CQZLog (never the password or key). One caller at a time per file.
int ReadDbConfig(const std::string& path, DbConfig* out);

// The `log` readers of the log writer; they never log through CQZLog.
// Threshold from `log`/`loglevel`: 3 when the file cannot be read or lacks `log`/`loglevel`;
// `current` when there is no `if-config` root (none at all, or another name); else the value's
// leading integer (no digits: 0).
int ReadLogLevel(const std::string& path, int current);
// `peropen` "1" switches the performance log on with `perfile` (an empty name switches it off);
// other texts leave *perf as it was. An unreadable file leaves it and writes a line to stderr.
void ReadPerfConfig(const std::string& path, PerfConfig* perf);
// *test_path = `log`/`testpath`; an unreadable file leaves it and writes a line to stderr.
void ReadTestPath(const std::string& path, std::string* test_path);
