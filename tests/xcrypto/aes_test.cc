// The xCrypto AES operations and the shared AES-256-CBC helpers.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "crypto/codecs.h"
#include "crypto/rsa_keys.h"
#include "xcrypto_support.h"
#include "zlxpcom.h"

namespace zl::test {
namespace {

// Checks AES-256-CBC at two levels: the C exports, which take and return hex texts, and the crypto
// helpers beneath them, which work on raw bytes. Two fixed keys and one fixed plaintext serve the
// export tests, and Take turns an export's result into an optional that is empty when there is
// none. The plain export pair derives its IV from the key, so its output can be compared directly.
// The CBC pair carries its IV inside the text, so those tests take the text apart or build one
// with a chosen IV.
const std::string kKeyHex = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";
const std::string kWrongKeyHex = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
// 41 bytes are two whole blocks and 9 bytes more, so padding adds 7 and the ciphertext is 48
// bytes.
const std::string kPlainHex = HexOf("forty-one bytes of plaintext, three block");

TEST(XCryptoEncrypt, DeterministicAndRoundTrips) {
  auto a = Take(zl_xCryptoEncrypt(kKeyHex.c_str(), kPlainHex.c_str()));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size(), 96u);  // 41 bytes pad to three blocks
  // Nothing random enters this operation, so a second call must repeat the first text exactly.
  EXPECT_EQ(Take(zl_xCryptoEncrypt(kKeyHex.c_str(), kPlainHex.c_str())), a);
  // The key's hex is read leniently, so lower case is the same key.
  std::string lower = kKeyHex;
  // The inner cast matters: std::tolower is undefined for a negative char value.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(Take(zl_xCryptoEncrypt(lower.c_str(), kPlainHex.c_str())), a);
  EXPECT_EQ(Take(zl_xCryptoDecrypt(kKeyHex.c_str(), a->c_str())), kPlainHex);
  // The IV is the key's first 16 bytes.
  std::string key = BytesOfHex(kKeyHex);
  EXPECT_EQ(*a, HexOf(crypto::aesCbcEncrypt(key, BytesOfHex(kPlainHex), key.substr(0, 16))));
}

TEST(XCryptoEncrypt, RefusesBadKeysAndEmptyInput) {
  // 62 digits are 31 bytes and 66 digits are 33, one byte to either side of the only accepted key
  // size.
  const std::string key31 = kKeyHex.substr(0, 62), key33 = kKeyHex + "AA";
  for (const std::string& key : {key31, key33, std::string("00"), std::string()})
    EXPECT_EQ(Take(zl_xCryptoEncrypt(key.c_str(), kPlainHex.c_str())), std::nullopt) << key.size();
  // None of these holds a full pair of hex digits ("not hex" has just the "e"), so each decodes to
  // nothing and counts as empty input.
  for (const char* plain : {"", "x", "7", "not hex"})
    EXPECT_EQ(Take(zl_xCryptoEncrypt(kKeyHex.c_str(), plain)), std::nullopt) << plain;
  EXPECT_EQ(Take(zl_xCryptoEncrypt(nullptr, nullptr)), std::nullopt);
  EXPECT_EQ(Take(zl_xCryptoDecrypt(nullptr, nullptr)), std::nullopt);
}

// A wrong key fails the padding check: no result, never the blocks decrypted before it.
TEST(XCryptoDecrypt, WrongKeyGivesNoResult) {
  auto cipher = Take(zl_xCryptoEncrypt(kKeyHex.c_str(), kPlainHex.c_str()));
  ASSERT_TRUE(cipher);
  std::string key = BytesOfHex(kWrongKeyHex);
  // Confirm the chosen wrong key really breaks the padding (it is fixed, so this is stable).
  std::string raw = BytesOfHex(*cipher);
  // An empty IV means the key's first 16 bytes, so the wrong key also brings a wrong IV. That
  // alters only the first block; the padding sits in the last one, where the key decides.
  EXPECT_TRUE(crypto::aesCbcDecrypt(key, raw, std::string()).empty());
  EXPECT_EQ(Take(zl_xCryptoDecrypt(kWrongKeyHex.c_str(), cipher->c_str())), std::nullopt);
  // Damaged texts: cut, one byte short of a block, one block only under the wrong key.
  EXPECT_EQ(Take(zl_xCryptoDecrypt(kKeyHex.c_str(), cipher->substr(0, 94).c_str())), std::nullopt);
  // 94 digits are 47 bytes and 30 digits are 15, so neither text is a whole number of blocks.
  EXPECT_EQ(Take(zl_xCryptoDecrypt(kKeyHex.c_str(), cipher->substr(0, 30).c_str())), std::nullopt);
  // Skipping 64 digits (32 bytes) leaves the last block alone. Its length is valid, so only the
  // padding check can refuse it.
  EXPECT_EQ(Take(zl_xCryptoDecrypt(kWrongKeyHex.c_str(), cipher->substr(64).c_str())), std::nullopt);
  EXPECT_EQ(Take(zl_xCryptoDecrypt(kKeyHex.substr(0, 62).c_str(), cipher->c_str())), std::nullopt);
}

TEST(XCryptoEncryptCBC, FreshIvLayoutAndRoundTrip) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    auto text = Take(zl_xCryptoEncryptCBC(kKeyHex.c_str(), kPlainHex.c_str()));
    ASSERT_TRUE(text);
    // insert reports false for a value already in the set, so a repeated IV under this key and
    // plaintext would fail here.
    EXPECT_TRUE(seen.insert(*text).second);
    EXPECT_EQ(*text, HexOf(BytesOfHex(*text)));  // upper-case hex
    std::string inner = BytesOfHex(*text);
    EXPECT_EQ(inner[0], '!');
    // The "!" is at 0 and the 16-byte IV takes 24 base64 characters at 1 to 24, which puts the bar
    // at 25.
    EXPECT_EQ(inner.find('|'), 25u);
    EXPECT_EQ(crypto::base64Decode(inner.substr(1, 24)).size(), 16u);
    EXPECT_EQ(Take(zl_xCryptoDecryptCBC(kKeyHex.c_str(), text->c_str())), kPlainHex);
  }
}

TEST(XCryptoEncryptCBC, ShortKeyGivesTextEndingAtBar) {
  // 32 digits are a 16-byte key. The export still returns a text, with nothing after the bar: 1 +
  // 24 + 1 = 26 characters. A returned text alone therefore does not show that the key was usable.
  auto text = Take(zl_xCryptoEncryptCBC(kKeyHex.substr(0, 32).c_str(), kPlainHex.c_str()));
  ASSERT_TRUE(text);
  std::string inner = BytesOfHex(*text);
  EXPECT_EQ(inner.size(), 26u);
  EXPECT_EQ(inner.back(), '|');
  EXPECT_EQ(Take(zl_xCryptoEncryptCBC(kKeyHex.c_str(), "")), std::nullopt);
  EXPECT_EQ(Take(zl_xCryptoEncryptCBC("", kPlainHex.c_str())), std::nullopt);
}

// A CBC text made with a fixed IV, so the wrong-key case below is the same on every run.
std::string FixedCbcText(const std::string& keyHex, const std::string& plainHex, const std::string& iv) {
  // The IV must be 16 bytes; with another length the helper returns an empty ciphertext and the
  // text would end at the bar.
  std::string cipher = crypto::aesCbcEncrypt(BytesOfHex(keyHex), BytesOfHex(plainHex), iv);
  return HexOf("!" + crypto::base64Encode(iv) + "|" + crypto::base64Encode(cipher));
}

TEST(XCryptoDecryptCBC, RefusesMalformedTexts) {
  const std::string iv = "0123456789abcdef";
  const std::string good = FixedCbcText(kKeyHex, kPlainHex, iv);
  // The untouched text has to open first, so that each refusal below comes from the change made to
  // it.
  EXPECT_EQ(Take(zl_xCryptoDecryptCBC(kKeyHex.c_str(), good.c_str())), kPlainHex);
  const std::string inner = BytesOfHex(good);
  // Base64 has no "|" in its alphabet, so the first bar is the separator.
  const std::string cipherB64 = inner.substr(inner.find('|') + 1);
  // The cut case drops 4 base64 characters, turning 48 ciphertext bytes into 45, which is no whole
  // number of blocks. "21" is the hex of a lone "!".
  const std::string cases[] = {
      HexOf(inner.substr(1)),                                                     // no leading "!"
      HexOf("!" + crypto::base64Encode(std::string(12, 'i')) + "|" + cipherB64),  // 12-byte IV
      HexOf("!" + crypto::base64Encode(std::string(24, 'i')) + "|" + cipherB64),  // 24-byte IV
      HexOf("!" + crypto::base64Encode(iv) + cipherB64),                          // no "|"
      HexOf("!" + crypto::base64Encode(iv) + "|"),                                // no ciphertext
      HexOf("!|" + cipherB64),                                                    // no IV
      HexOf(inner.substr(0, inner.size() - 4)),                                   // cut ciphertext
      "",
      "21",
      "zz",
  };
  for (const auto& c : cases) EXPECT_EQ(Take(zl_xCryptoDecryptCBC(kKeyHex.c_str(), c.c_str())), std::nullopt) << c;
  EXPECT_EQ(Take(zl_xCryptoDecryptCBC(kWrongKeyHex.c_str(), good.c_str())), std::nullopt);
  std::string wrongKey = BytesOfHex(kWrongKeyHex);
  EXPECT_TRUE(crypto::aesCbcDecrypt(wrongKey, crypto::base64Decode(cipherB64), iv).empty());
  EXPECT_EQ(Take(zl_xCryptoDecryptCBC(nullptr, nullptr)), std::nullopt);
}

TEST(AesCbc, KeyAndIvRules) {
  const std::string key(32, 'k'), plain = "sixteen byte msg";
  // A plaintext of exactly one block gains a full block of padding, hence 32 bytes.
  EXPECT_EQ(crypto::aesCbcEncrypt(key, plain, "").size(), 32u);
  EXPECT_EQ(crypto::aesCbcEncrypt(key, plain, ""), crypto::aesCbcEncrypt(key, plain, key.substr(0, 16)));
  // A longer IV is refused, not cut to 16 bytes.
  for (size_t n : {1u, 15u, 17u, 32u}) EXPECT_EQ(crypto::aesCbcEncrypt(key, plain, std::string(n, 'v')), "") << n;
  // 16 and 24 bytes are AES key sizes too, but this helper accepts 32 only.
  for (size_t n : {0u, 16u, 24u, 31u, 33u}) EXPECT_EQ(crypto::aesCbcEncrypt(std::string(n, 'k'), plain, ""), "") << n;
  std::string cipher = crypto::aesCbcEncrypt(key, plain, "");
  EXPECT_EQ(std::string(crypto::aesCbcDecrypt(key, cipher, "")), plain);
  EXPECT_TRUE(crypto::aesCbcDecrypt(key, cipher.substr(0, 31), "").empty());
  EXPECT_TRUE(crypto::aesCbcDecrypt(key, cipher, "short").empty());
}

}  // namespace
}  // namespace zl::test
