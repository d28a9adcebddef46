#include "arbi/password_cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>

namespace pc = password_cipher;

namespace {

template <std::size_t N>
std::array<uint8_t, N> FromHex(const char* hex) {
  std::array<uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    unsigned v = 0;
    std::sscanf(hex + 2 * i, "%2x", &v);
    out[i] = static_cast<uint8_t>(v);
  }
  return out;
}

// Published DES known answers: the worked example of the standard's tutorials, the "Now is t"
// example, and the NIST SP 800-17 variable-plaintext test with the all-parity key.
TEST(DesBlock, KnownAnswers) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
      {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
      {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
      // Parity (low) bits of the key are ignored.
      {"123456789ABCDEF0", "0123456789ABCDEF", "85E813540F0AB405"},
  };
  for (const auto& c : cases) {
    const auto key = FromHex<8>(c.key);
    const auto plain = FromHex<8>(c.plain);
    const auto cipher = FromHex<8>(c.cipher);
    EXPECT_EQ(pc::DesEncrypt(key, plain), cipher) << c.key << " " << c.plain;
    EXPECT_EQ(pc::DesDecrypt(key, cipher), plain) << c.key << " " << c.cipher;
  }
}

TEST(DoubleBlock, DecryptInvertsEncryptAndHalvesInteract) {
  const auto k1 = FromHex<8>("133457799BBCDFF1");
  const auto k2 = FromHex<8>("0E329232EA6D0D73");
  auto x = FromHex<16>("00112233445566778899AABBCCDDEEFF");
  const auto y = pc::DoubleEncrypt(k1, k2, x);
  EXPECT_EQ(pc::DoubleDecrypt(k1, k2, y), x);
  // The byte exchange makes each half of the result depend on both halves of the input.
  auto x2 = x;
  x2[15] ^= 1;
  const auto y2 = pc::DoubleEncrypt(k1, k2, x2);
  EXPECT_FALSE(std::equal(y.begin(), y.begin() + 8, y2.begin()));
}

// Expected texts computed by an independent script over openssl's des-ecb.
TEST(PasswordCipher, KnownCipherTexts) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"Wr7bZk2pYc5m", "abc", "8F355BF4CFEB00F19EDF0AD5DBA4B3E3"},
      {"", "", "79153E5D1508CDDFD2D8F964D3883290"},
      {"secret", "0123456789abcdef", "A771F116E06D82B0DBC0B5C94BE2023D"},
      {"ABCDEFGHIJKLMNO", "p@ss word!", "5995F60E8AF82B209BD403A87074829B"},
  };
  for (const auto& c : cases) {
    std::string cipher;
    ASSERT_EQ(pc::Encipher(c.key, c.plain, &cipher), 0) << c.plain;
    EXPECT_EQ(cipher, c.cipher);
    std::string plain;
    ASSERT_EQ(pc::Decipher(c.cipher, c.key, &plain), 0);
    EXPECT_EQ(plain, c.plain);
  }
}

TEST(PasswordCipher, RoundTripFormatAndDeterminism) {
  for (const std::string plain : {"abc", "", "exactly16chars!!", "\xC3\xDC\xC2\xEB"}) {
    std::string c1, c2, back;
    ASSERT_EQ(pc::Encipher("k3y", plain, &c1), 0);
    ASSERT_EQ(pc::Encipher("k3y", plain, &c2), 0);
    EXPECT_EQ(c1, c2);
    ASSERT_EQ(c1.size(), 32u);
    EXPECT_EQ(c1.find_first_not_of("0123456789ABCDEF"), std::string::npos) << c1;
    ASSERT_EQ(pc::Decipher(c1, "k3y", &back), 0);
    EXPECT_EQ(back, plain);
  }
}

TEST(PasswordCipher, KeyCharactersAreMaskedToSevenBits) {
  // 'a' is 0x61; 0xE1 differs only in the eighth bit.
  EXPECT_EQ(pc::DeriveKey("abc"), pc::DeriveKey("\xE1" "bc"));
  std::string c1, c2;
  ASSERT_EQ(pc::Encipher("abc", "pw", &c1), 0);
  ASSERT_EQ(pc::Encipher("\xE1" "b\xE3", "pw", &c2), 0);
  EXPECT_EQ(c1, c2);
  EXPECT_NE(pc::DeriveKey("abc"), pc::DeriveKey("abd"));
}

TEST(PasswordCipher, LongKeyTextsRunTheDerivationAgain) {
  // More than 16 characters takes a second round, so a 17th character changes the key.
  EXPECT_NE(pc::DeriveKey("0123456789ABCDEF"), pc::DeriveKey("0123456789ABCDEFG"));
  // An empty key text still runs one round.
  EXPECT_NE(pc::DeriveKey(""), (FromHex<16>("75058750" "10BEEACB" "EFFDEE39" "88690971")));
}

TEST(PasswordCipher, RefusalsProduceNothing) {
  std::string out = "stale";
  EXPECT_EQ(pc::Encipher("key", std::string(17, 'p'), &out), -1);
  EXPECT_TRUE(out.empty());
  out = "stale";
  EXPECT_EQ(pc::Encipher(std::string(16, 'k'), "abc", &out), -1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(pc::Encipher(std::string(15, 'k'), std::string(16, 'p'), &out), 0);

  for (std::size_t length : {0u, 31u, 33u}) {
    out = "stale";
    EXPECT_EQ(pc::Decipher(std::string(length, 'A'), "key", &out), -1) << length;
    EXPECT_TRUE(out.empty());
  }
  out = "stale";
  EXPECT_EQ(pc::Decipher(std::string(32, 'A'), std::string(16, 'k'), &out), -1);
  EXPECT_TRUE(out.empty());
}

TEST(PasswordCipher, LowerCaseCipherTextIsNotTheStoredPassword) {
  std::string cipher, plain;
  ASSERT_EQ(pc::Encipher("Wr7bZk2pYc5m", "abc", &cipher), 0);
  std::string lower = cipher;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_NE(lower, cipher);
  ASSERT_EQ(pc::Decipher(lower, "Wr7bZk2pYc5m", &plain), 0);
  EXPECT_NE(plain, "abc");
}

}  // namespace
