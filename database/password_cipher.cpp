// DES comes from libcrypto; only the double-block frame and the key derivation live here.
#include "arbi/password_cipher.h"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cstring>

namespace password_cipher {
namespace {

// Used twice by DeriveKey: its halves are the two keys of each round, and the whole block is the
// value the key text is mixed into.
constexpr Block16 kStartingKey = {0x75, 0x05, 0x87, 0x50, 0x10, 0xBE, 0xEA, 0xCB,
                                  0xEF, 0xFD, 0xEE, 0x39, 0x88, 0x69, 0x09, 0x71};

// The unchecked key setup accepts any 8 bytes. Derived halves have arbitrary parity bits, which a
// checked setup would refuse.
Block8 DesBlock(const Block8& key, const Block8& block, int mode) {
  DES_cblock raw_key;
  std::memcpy(raw_key, key.data(), 8);
  DES_key_schedule schedule;
  DES_set_key_unchecked(&raw_key, &schedule);
  DES_cblock in;
  DES_cblock out;
  std::memcpy(in, block.data(), 8);
  DES_ecb_encrypt(&in, &out, &schedule, mode);
  Block8 result;
  std::memcpy(result.data(), out, 8);
  // A plain memset could be optimized away here, since neither buffer is read again.
  OPENSSL_cleanse(&schedule, sizeof schedule);
  OPENSSL_cleanse(raw_key, sizeof raw_key);
  return result;
}

void Split(const Block16& x, Block8* a, Block8* b) {
  std::memcpy(a->data(), x.data(), 8);
  std::memcpy(b->data(), x.data() + 8, 8);
}

Block16 Join(const Block8& a, const Block8& b) {
  Block16 x;
  std::memcpy(x.data(), a.data(), 8);
  std::memcpy(x.data() + 8, b.data(), 8);
  return x;
}

// Bytes 4..7 of A change places with bytes 0..3 of B.
void Exchange(Block8* a, Block8* b) {
  // Ties the two halves together, which would otherwise be ciphered independently. Doing it twice
  // restores the input, so both directions share it.
  for (int i = 0; i < 4; ++i) std::swap((*a)[4 + i], (*b)[i]);
}

Block8 HalfKey(const Block16& k, int half) {
  Block8 h;
  std::memcpy(h.data(), k.data() + 8 * half, 8);
  return h;
}

// For digits and upper-case letters: '7' gives 7, 'C' gives 67 - 65 + 10 = 12.
int HexValue(char c) {
  auto code = static_cast<unsigned char>(c);
  return code < 'A' ? code - '0' : code - 'A' + 10;
}

}  // namespace

Block8 DesEncrypt(const Block8& key, const Block8& block) { return DesBlock(key, block, DES_ENCRYPT); }

Block8 DesDecrypt(const Block8& key, const Block8& block) { return DesBlock(key, block, DES_DECRYPT); }

// Encrypts with k1, decrypts with k2 and encrypts with k1 again, exchanging bytes between the
// passes.
Block16 DoubleEncrypt(const Block8& k1, const Block8& k2, const Block16& x) {
  Block8 a, b;
  Split(x, &a, &b);
  a = DesEncrypt(k1, a);
  b = DesEncrypt(k1, b);
  Exchange(&a, &b);
  a = DesDecrypt(k2, a);
  b = DesDecrypt(k2, b);
  Exchange(&a, &b);
  a = DesEncrypt(k1, a);
  b = DesEncrypt(k1, b);
  return Join(a, b);
}

// Undoes DoubleEncrypt from the last pass to the first, with each DES direction reversed.
Block16 DoubleDecrypt(const Block8& k1, const Block8& k2, const Block16& y) {
  Block8 a, b;
  Split(y, &a, &b);
  a = DesDecrypt(k1, a);
  b = DesDecrypt(k1, b);
  Exchange(&a, &b);
  a = DesEncrypt(k2, a);
  b = DesEncrypt(k2, b);
  Exchange(&a, &b);
  a = DesDecrypt(k1, a);
  b = DesDecrypt(k1, b);
  return Join(a, b);
}

Block16 DeriveKey(const std::string& key_text) {
  // The text counts up to its first zero byte.
  const std::size_t length = std::strlen(key_text.c_str());
  const Block8 s1 = HalfKey(kStartingKey, 0);
  const Block8 s2 = HalfKey(kStartingKey, 1);
  Block16 k = kStartingKey;
  std::size_t pos = 0;
  bool first = true;
  // `first` makes an empty text run one round. A 20-character text takes two, mixing in 16
  // characters and then 4.
  while (pos < length || first) {
    for (std::size_t i = 0; i < 16 && pos < length; ++i, ++pos) {
      k[i] ^= static_cast<uint8_t>(key_text[pos]) & 0x7F;
    }
    k = DoubleEncrypt(s1, s2, k);
    first = false;
  }
  return k;
}

int Encipher(const std::string& key_text, const std::string& plaintext, std::string* cipher_text) {
  cipher_text->clear();
  // Checked before the copy below, which relies on the text fitting into the 16-byte block.
  if (plaintext.size() > kMaxPlaintext || key_text.size() > kMaxKeyText) return -1;
  const Block16 k = DeriveKey(key_text);
  // The zero fill marks the end of a shorter text: "abc" is followed by 13 zero bytes, and
  // Decipher stops at the first. A 16-character text fills the block and needs no mark.
  Block16 x{};
  std::memcpy(x.data(), plaintext.data(), plaintext.size());
  const Block16 y = DoubleEncrypt(HalfKey(k, 0), HalfKey(k, 1), x);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(kCipherTextLength);
  for (uint8_t byte : y) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  *cipher_text = std::move(out);
  return 0;
}

int Decipher(const std::string& cipher_text, const std::string& key_text, std::string* plaintext) {
  plaintext->clear();
  if (cipher_text.size() != kCipherTextLength || key_text.size() > kMaxKeyText) return -1;
  const Block16 k = DeriveKey(key_text);
  Block16 y;
  for (std::size_t i = 0; i < 16; ++i) {
    // Two characters make one byte: "8F" gives 16 * 8 + 15 = 143.
    y[i] = static_cast<uint8_t>(16 * HexValue(cipher_text[2 * i]) + HexValue(cipher_text[2 * i + 1]));
  }
  const Block16 x = DoubleDecrypt(HalfKey(k, 0), HalfKey(k, 1), y);
  std::size_t n = 0;
  while (n < x.size() && x[n] != 0) ++n;
  plaintext->assign(reinterpret_cast<const char*>(x.data()), n);
  return 0;
}

}  // namespace password_cipher
