// Password cipher shared with the rest of the trading system: a password of at most 16 bytes
// becomes 32 upper-case hexadecimal digits under a key text of at most 15 bytes (DES in a
// 16-byte double-block construction, key derived from the key text). The plug-in deciphers the
// database password with it; the host's demo-data command enciphers the one it writes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// The environment variable naming the default key text, and the shipped default.
inline constexpr const char* kDefaultEncryptKeyVariable = "ARBI_DEFAULT_ENCRYPT_KEY";
inline constexpr const char* kShippedDefaultEncryptKey = "Wr7bZk2pYc5m";

namespace password_cipher {

inline constexpr std::size_t kMaxPlaintext = 16;
inline constexpr std::size_t kMaxKeyText = 15;
inline constexpr std::size_t kCipherTextLength = 32;

using Block8 = std::array<uint8_t, 8>;
using Block16 = std::array<uint8_t, 16>;

// 0 and the 32-digit cipher text in *cipher_text; -1 (and *cipher_text cleared) when the
// plaintext is longer than 16 bytes or the key text longer than 15.
int Encipher(const std::string& key_text, const std::string& plaintext, std::string* cipher_text);

// 0 and the plaintext (up to the first zero byte of the block) in *plaintext; -1 (and *plaintext
// cleared) when the cipher text is not exactly 32 characters or the key text is longer than 15.
int Decipher(const std::string& cipher_text, const std::string& key_text, std::string* plaintext);

// Building blocks, exposed for the tests.
Block8 DesEncrypt(const Block8& key, const Block8& block);
Block8 DesDecrypt(const Block8& key, const Block8& block);
Block16 DoubleEncrypt(const Block8& k1, const Block8& k2, const Block16& x);
Block16 DoubleDecrypt(const Block8& k1, const Block8& k2, const Block16& y);
// The 16-byte cipher key of a key text (any length; each byte masked to 7 bits).
Block16 DeriveKey(const std::string& key_text);

}  // namespace password_cipher
