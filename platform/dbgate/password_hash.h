// Login passwords of the SQLite backend: salted PBKDF2-HMAC-SHA256, stored as hex with the iteration count.
#pragma once

#include <string>

namespace dbgate {

constexpr int kDefaultIterations = 100000;
constexpr int kMaxIterations = 10000000;

struct PasswordRecord {
  std::string salt_hex;  // 16 random bytes
  int iterations = kDefaultIterations;
  std::string hash_hex;  // 32 bytes
};

// A record for `password` with a fresh random salt. False when the random source or the hash fails.
bool MakePasswordRecord(const std::string& password, int iterations, PasswordRecord& record);

// True when `password` matches; compares in constant time. A damaged record never matches.
bool VerifyPassword(const std::string& password, const PasswordRecord& record);

}  // namespace dbgate
