// Where the text formats take short cuts on their hot path: key texts around the longest key,
// IV parts whose "=" make the decoded length shorter than their groups, and values on both
// sides of the work buffer that avoids the heap.
#include <gtest/gtest.h>

#include <string>

#include "crypto/codecs.h"
#include "crypto/rijndael.h"
#include "crypto/text_cipher.h"
#include "hex_util.h"

namespace zl::crypto {
namespace {

using test::Hex;
using test::U;
using test::Unhex;

std::string Str(const SecureBytes& s) { return std::string(s); }

std::string CbcText(const std::string& key, const std::string& iv16, const std::string& ivText, std::string data) {
  CRijndael aes;
  aes.setKey(U(key), U(iv16), static_cast<int>(key.size()), 16);
  aes.encryptData(U(data), U(data), data.size(), CRijndael::CBC);
  return "!" + ivText + "|" + base64Encode(data);
}

TEST(CbcTextLimits, KeyTextsAroundTheLongestKey) {
  const std::string digits = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4a1b2c3";
  const std::string padded = "v" + std::string(15, '\x0f');
  const std::string iv(16, 'i');
  const std::string ivText = base64Encode(iv);
  struct Case {
    std::string keyText;
    std::string key;  // empty: refused
  } cases[] = {
      {digits.substr(0, 64), Unhex(digits.substr(0, 64))},
      {digits.substr(0, 64) + "zz" + digits.substr(0, 4), Unhex(digits.substr(0, 64))},  // stops at the bad pair
      {digits.substr(0, 63), Unhex("0" + digits.substr(0, 63))},                           // odd: a leading "0"
      {digits.substr(0, 65), ""},                                                          // 33 bytes
      {digits.substr(0, 66), ""},
      {digits.substr(0, 70), ""},
      {std::string(5000, 'a'), ""},
      // Odd length: "0" + 47 digits make 24 bytes, then the pair holding the "g" stops it.
      {digits.substr(0, 48) + "g" + digits.substr(0, 20), Unhex("0" + digits.substr(0, 47))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyText.substr(0, 80));
    if (c.key.empty()) {
      EXPECT_EQ(EncryptCbcText(c.keyText.c_str(), "v"), "");
      EXPECT_EQ(Str(DecryptCbcText(c.keyText.c_str(), CbcText(std::string(32, 'k'), iv, ivText, padded).c_str())), "");
      continue;
    }
    EXPECT_EQ(Str(DecryptCbcText(c.keyText.c_str(), CbcText(c.key, iv, ivText, padded).c_str())), "v");
    const std::string text = EncryptCbcText(c.keyText.c_str(), "v");
    EXPECT_EQ(Str(DecryptCbcText(Hex(c.key).c_str(), text.c_str())), "v");
  }
}

TEST(CbcTextLimits, IvBytesPastTheDecodedLengthAreZero) {
  // "QQ==QR==" decodes (whole groups) to 41 00 00 41 10 00, but its decoded length is 4: the IV
  // is 41 00 00 41 and twelve zeros.
  const std::string key(16, 'k'), keyHex = Hex(key);
  const std::string padded = "value" + std::string(11, '\x0b');
  const std::string iv = std::string("A\0\0A", 4) + std::string(12, '\0');
  EXPECT_EQ(Str(DecryptCbcText(keyHex.c_str(), CbcText(key, iv, "QQ==QR==", padded).c_str())), "value");
  // A long IV part with "=" past its sixth group: only the first 16 bytes count.
  const std::string long16 = "0123456789abcdef";
  EXPECT_EQ(Str(DecryptCbcText(keyHex.c_str(),
                               CbcText(key, long16, base64Encode(long16 + "xy") + "QR==QQ==", padded).c_str())),
            "value");
}

TEST(TextLimits, ValuesOnBothSidesOfTheStackBuffer) {
  const std::string ecbKey(64, 'c'), cbcKey(64, 'd');
  for (size_t n : {1u, 100u, 495u, 496u, 511u, 512u, 513u, 600u, 10000u}) {
    SCOPED_TRACE(n);
    std::string plain(n, '\0');
    for (size_t i = 0; i < n; ++i) plain[i] = static_cast<char>('a' + i % 26);
    std::string ecb;
    ASSERT_TRUE(EncryptEcbText(ecbKey.c_str(), plain, &ecb));
    EXPECT_EQ(ecb.size(), (n / 16 + 1) * 16 / 3 * 4 + ((n / 16 + 1) * 16 % 3 ? 4 : 0));
    EXPECT_EQ(Str(DecryptEcbText(ecbKey.c_str(), ecb.c_str())), plain);
    const std::string cbc = EncryptCbcText(cbcKey.c_str(), plain);
    EXPECT_EQ(Str(DecryptCbcText(cbcKey.c_str(), cbc.c_str())), plain);
  }
}

}  // namespace
}  // namespace zl::crypto
