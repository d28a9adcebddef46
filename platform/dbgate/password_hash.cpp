/*
 * Turns a password into a storable record and checks a password against such a record. Making a
 * record draws a new salt and derives a hash; verifying decodes the stored salt and hash, derives
 * again with the stored iteration count and compares. Both paths share Derive and the same
 * iteration limits, so whatever count one accepts the other accepts too.
 */
#include "platform/dbgate/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

namespace dbgate {
namespace {

constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;

std::string ToHex(const unsigned char* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // The high half goes first, so the byte 0x3f becomes "3f".
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Refuses empty text, odd lengths and non-hex characters. After a bad pair `out` still holds the
// bytes decoded before it, so it is usable only when the result is true.
bool FromHex(const std::string& hex, std::vector<unsigned char>& out) {
  if (hex.empty() || hex.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexValue(hex[i]);
    const int low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return true;
}

bool Derive(const std::string& password, const std::vector<unsigned char>& salt, int iterations,
            unsigned char* out, size_t out_size) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(out_size),
                           out) == 1;
}

}  // namespace

bool MakePasswordRecord(const std::string& password, int iterations, PasswordRecord& record) {
  if (iterations < 1 || iterations > kMaxIterations) return false;
  std::vector<unsigned char> salt(kSaltBytes);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return false;
  unsigned char hash[kHashBytes];
  if (!Derive(password, salt, iterations, hash, sizeof hash)) return false;
  // The record is filled only after the salt and hash both succeeded; a failure leaves the
  // caller's record untouched.
  record.salt_hex = ToHex(salt.data(), salt.size());
  record.iterations = iterations;
  record.hash_hex = ToHex(hash, sizeof hash);
  return true;
}

bool VerifyPassword(const std::string& password, const PasswordRecord& record) {
  std::vector<unsigned char> salt;
  std::vector<unsigned char> expected;
  if (record.iterations < 1 || record.iterations > kMaxIterations) return false;
  if (!FromHex(record.salt_hex, salt) || !FromHex(record.hash_hex, expected)) return false;
  // Sized from the stored hash, so both buffers have the length that the comparison reads.
  std::vector<unsigned char> actual(expected.size());
  if (!Derive(password, salt, record.iterations, actual.data(), actual.size())) return false;
  return CRYPTO_memcmp(actual.data(), expected.data(), expected.size()) == 0;
}

}  // namespace dbgate
