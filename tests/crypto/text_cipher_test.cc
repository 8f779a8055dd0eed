// The ECB and CBC text formats, the shared codecs and the random pool.
#include "crypto/text_cipher.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/codecs.h"
#include "crypto/random_pool.h"
#include "crypto/rijndael.h"
#include "hex_util.h"
#include "support/test_paths.h"

namespace zl::crypto {
namespace {

using test::Hex;
using test::U;
using test::Unhex;

const char kKey64[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string Str(const SecureBytes& s) { return std::string(s.data(), s.size()); }

std::string DecodeRaw(const std::string& text) {
  std::vector<unsigned char> out(2 * text.size() + 1, 0);
  size_t n = base64Decode(text.data(), text.size(), out.data());
  return std::string(reinterpret_cast<const char*>(out.data()), n);
}

// ---- codecs ---------------------------------------------------------------------------------------

TEST(Codecs, Base64EncodeRfc4648Vectors) {
  // RFC 4648 section 10, plus bytes that use the last two alphabet characters.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"abc", "YWJj"},
      {"\xfb\xff\xbf", "+/+/"},
      {std::string(1, '\0'), "AA=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.first), c.second);
    EXPECT_EQ(base64Encode(U(c.first), c.first.size()), c.second);
    EXPECT_EQ(base64Decode(c.second), c.first) << c.second;
  }
}

TEST(Codecs, Base64DecodeIsLenientOverWholeGroups) {
  const std::pair<std::string, std::string> cases[] = {
      {"QQ==", "A"},
      {"QQ", std::string(1, '\0')},         // partial group: length 1, the caller's zero
      {"YWJjZA", std::string("abc\0", 4)},  // whole group decoded, tail left as zeros
      {"Zm9vYmFy\n", "foobar"},             // a trailing line break counts in the length: 27/4 = 6
      {"Zm9vYmFyZm9v\n", std::string("foobarfoo", 9)},
      {"!!!!", std::string(3, '\0')},  // outside the alphabet counts as 0
      {"\xff\x80\xfe\x81", std::string(3, '\0')},
      {"Zm 9v", "\x66\x60\x3d"},  // whitespace is not skipped: a zero
      {"====", std::string(1, '\0')},
      {"=", ""},
      {"A", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(DecodeRaw(c.first)), Hex(c.second)) << "raw " << c.first;
    EXPECT_EQ(Hex(base64Decode(c.first)), Hex(c.second)) << c.first;
  }
  // A 24-character block text plus a line break decodes to 18 bytes: not whole cipher blocks.
  EXPECT_EQ(DecodeRaw(std::string(24, 'A') + "\n").size(), 18u);
}

TEST(Codecs, HexDecodeIsStrictAndKeepsWhatCameBefore) {
  struct Case {
    const char* text;
    bool ok;
    const char* bytes;
  } cases[] = {
      {"abc", true, "0abc"}, {"ABcd", true, "abcd"},  {"1", true, "01"}, {"", true, ""},
      {"zz11", false, ""},   {"11zz", false, "11"},   {"0g", false, ""}, {"0011223g", false, "001122"},
      {"1 2", false, "01"},  {"00\xff", false, "00"}, {"-1", false, ""},
  };
  for (const auto& c : cases) {
    std::string out = "stale";
    EXPECT_EQ(hexDecode(c.text, &out), c.ok) << c.text;
    EXPECT_EQ(Hex(out), c.bytes) << c.text;
  }
}

TEST(Codecs, ParseKeyTextQuirks) {
  auto parse = [](const std::string& text, int* count = nullptr) {
    unsigned char key[32] = {};
    int n = parseKeyText(text.c_str(), key);
    if (count) *count = n;
    return Hex(std::string(reinterpret_cast<char*>(key), 32));
  };
  const std::string zeros(64, '0');
  struct Case {
    std::string text;
    std::string key;
  } cases[] = {
      {"#" + std::string(63, 'f'), zeros},
      {"ab cd" + std::string(59, ' '), "abcd" + std::string(60, '0')},
      {std::string(64, 'F'), std::string(64, 'f')},
      {kKey64, kKey64},
      {std::string(64, 'z'), Repeat("ef", 32)},                    // "zz": (16 * -1 + -1) mod 256
      {"a " + std::string(62, ' '), "0a" + std::string(62, '0')},  // a lone digit
      {"g" + std::string(63, ' '), "ff" + std::string(62, '0')},   // a lone non-digit is -1
      {"zA" + std::string(62, ' '), "fa" + std::string(62, '0')},  // (16 * -1 + 10) mod 256
      {"12*34" + std::string(59, '5'), "12" + std::string(62, '0')},
      {"12'34" + std::string(59, '5'), "12" + std::string(62, '0')},
      {"\200ab\377c" + std::string(59, '\x01'), "ab0c" + std::string(60, '0')},  // high bytes skipped
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.key) << Hex(c.text);

  // A long text still writes no more than 32 bytes.
  int count = 0;
  parse(std::string(1 << 20, 'a'), &count);
  EXPECT_EQ(count, 32);
  parse("ab cd", &count);
  EXPECT_EQ(count, 2);
}

// ---- ECB text -------------------------------------------------------------------------------------

TEST(EcbText, KnownAnswerAndRoundTrips) {
  // Key and plaintext of NIST SP 800-38A F.1.5; the first 64 ciphertext bytes are its published
  // ones, the fifth block is the padding (16 bytes of 0x10).
  std::string text;
  ASSERT_TRUE(EncryptEcbText(kKey64,
                             Unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                   "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710"),
                             &text));
  EXPECT_EQ(
      text,
      "8+7RvbXSoDwGS1p+PbGB+FkcyxDUEO0m3FunSjE2KHC27SG5nKb0+fFT57G+r+0dIzBLejn58/8GfY2PniTsx0xF37OztITsNbBRLcjBxNY=");

  for (size_t len : {0, 1, 15, 16, 17, 31, 32, 100, 1000}) {
    std::string plain;
    for (size_t i = 0; i < len; ++i) plain.push_back(static_cast<char>('a' + i % 26));
    ASSERT_TRUE(EncryptEcbText(kKey64, plain, &text));
    EXPECT_EQ(DecodeRaw(text).size(), 16 * (len / 16 + 1)) << len;
    EXPECT_EQ(Str(DecryptEcbText(kKey64, text.c_str())), plain) << len;
  }
  // Upper- and lower-case keys are the same key.
  std::string upper(kKey64), a, b;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  ASSERT_TRUE(EncryptEcbText(kKey64, "value", &a));
  ASSERT_TRUE(EncryptEcbText(upper.c_str(), "value", &b));
  EXPECT_EQ(a, b);
  // An empty plaintext is one block of padding: 24 characters.
  ASSERT_TRUE(EncryptEcbText(kKey64, "", &text));
  EXPECT_EQ(text.size(), 24u);
}

TEST(EcbText, KeyMustBeSixtyFourCharacters) {
  std::string text = "stale";
  EXPECT_FALSE(EncryptEcbText(std::string(63, 'a').c_str(), "x", &text));
  EXPECT_TRUE(text.empty());
  EXPECT_FALSE(EncryptEcbText(std::string(65, 'a').c_str(), "x", &text));
  EXPECT_FALSE(EncryptEcbText(nullptr, "x", &text));
  ASSERT_TRUE(EncryptEcbText(kKey64, "x", &text));
  EXPECT_EQ(Str(DecryptEcbText(std::string(63, 'a').c_str(), text.c_str())), "");
  EXPECT_EQ(Str(DecryptEcbText((std::string(kKey64) + "0").c_str(), text.c_str())), "");
  // parseKeyText quirks reach the cipher: "#" first means the all-zero key.
  std::string hashKey, zeroKey;
  ASSERT_TRUE(EncryptEcbText(("#" + std::string(63, '7')).c_str(), "x", &hashKey));
  ASSERT_TRUE(EncryptEcbText(std::string(64, '0').c_str(), "x", &zeroKey));
  EXPECT_EQ(hashKey, zeroKey);
}

TEST(EcbText, BadTextsGiveEmpty) {
  std::string good;
  ASSERT_TRUE(EncryptEcbText(kKey64, "secret value", &good));
  const char* wrongKey = "0000000000000000000000000000000000000000000000000000000000000001";
  const std::string cases[] = {
      "",
      good + "\n",                      // decoded length 18+: not whole blocks
      good.substr(0, good.size() - 4),  // 12 bytes short
      "QUFB",                           // 3 bytes
      std::string(255, 'A'),
      std::string(257, 'A'),  // 192 zero bytes decrypt to garbage padding
  };
  for (const auto& c : cases) EXPECT_EQ(Str(DecryptEcbText(kKey64, c.c_str())), "") << c.size();
  EXPECT_EQ(Str(DecryptEcbText(wrongKey, good.c_str())), "");
  EXPECT_EQ(Str(DecryptEcbText(nullptr, good.c_str())), "");
  EXPECT_EQ(Str(DecryptEcbText(kKey64, nullptr)), "");
}

// ---- CBC text -------------------------------------------------------------------------------------

TEST(CbcText, FormatAndFreshIv) {
  const std::string key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  std::set<std::string> seen, ivs;
  for (int i = 0; i < 50; ++i) {
    std::string text = EncryptCbcText(key.c_str(), "the same value");
    ASSERT_EQ(text.size(), 26u + 24u);
    EXPECT_EQ(text[0], '!');
    EXPECT_EQ(text[25], '|');
    EXPECT_EQ(text.substr(23, 2), "==");
    EXPECT_TRUE(IsCbcEncrypted(text.c_str()));
    seen.insert(text);
    ivs.insert(text.substr(1, 24));
    EXPECT_EQ(Str(DecryptCbcText(key.c_str(), text.c_str())), "the same value");
  }
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_EQ(ivs.size(), 50u);
}

TEST(CbcText, KeyLengthSelectsTheCipher) {
  const std::string plain = Unhex("6bc1bee22e409f96e93d7e117393172a");
  for (int digits : {32, 48, 64}) {
    std::string key = Unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4").substr(0, digits / 2);
    std::string keyHex = Hex(key);
    std::string text = EncryptCbcText(keyHex.c_str(), plain);
    ASSERT_FALSE(text.empty()) << digits;
    // Decrypt independently with CRijndael of the matching size.
    std::string iv = base64Decode(text.substr(1, 24)), cipher = base64Decode(text.substr(26));
    ASSERT_EQ(cipher.size(), 32u);
    CRijndael aes;
    aes.setKey(U(key), U(iv), digits / 2, 16);
    aes.decryptData(U(cipher), U(cipher), cipher.size(), CRijndael::CBC);
    EXPECT_EQ(cipher, plain + std::string(16, '\x10')) << digits;
    EXPECT_EQ(Str(DecryptCbcText(keyHex.c_str(), text.c_str())), plain);
  }
  EXPECT_EQ(EncryptCbcText(std::string(40, 'a').c_str(), "x"), "");  // 20 bytes
  EXPECT_EQ(EncryptCbcText(std::string(33, 'a').c_str(), "x"), "");  // 17 bytes
  EXPECT_EQ(EncryptCbcText(std::string(64, 'a').c_str(), ""), "");
  EXPECT_EQ(EncryptCbcText("", "x"), "");
  EXPECT_EQ(EncryptCbcText("zz", "x"), "");
  EXPECT_EQ(EncryptCbcText(nullptr, "x"), "");
  // A bad digit stops the key where it is: the first 16 bytes are the key.
  std::string partial = std::string(32, 'a') + "zz" + std::string(30, 'a');
  std::string text = EncryptCbcText(partial.c_str(), "x");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(Str(DecryptCbcText(std::string(32, 'a').c_str(), text.c_str())), "x");
  EXPECT_EQ(Str(DecryptCbcText(partial.c_str(), text.c_str())), "x");
}

// Builds "!" + base64(iv) + "|" + base64(AES-CBC(key, iv, data)) over |data| as given.
std::string CbcTextOf(const std::string& key, const std::string& iv16, const std::string& ivPart, std::string data) {
  CRijndael aes;
  aes.setKey(U(key), U(iv16), static_cast<int>(key.size()), 16);
  aes.encryptData(U(data), U(data), data.size(), CRijndael::CBC);
  return "!" + base64Encode(ivPart) + "|" + base64Encode(data);
}

TEST(CbcText, IvPartIsTheTextBetweenBangAndFirstBar) {
  const std::string key(16, 'k'), keyHex = Hex(key);
  const std::string padded = "value" + std::string(11, '\x0b');
  const std::string iv = "0123456789abcdef";
  // The first 16 bytes of a longer IV part are the IV.
  EXPECT_EQ(Str(DecryptCbcText(keyHex.c_str(), CbcTextOf(key, iv, iv + "extra!", padded).c_str())), "value");
  // A shorter one is filled up with zeros.
  EXPECT_EQ(Str(DecryptCbcText(keyHex.c_str(),
                               CbcTextOf(key, std::string("abc") + std::string(13, '\0'), "abc", padded).c_str())),
            "value");
  // The IV part has no fixed width: a 4-character one is fine.
  std::string text = CbcTextOf(key, std::string("xyz") + std::string(13, '\0'), "xyz", padded);
  EXPECT_EQ(text.find('|'), 5u);
  EXPECT_EQ(Str(DecryptCbcText(keyHex.c_str(), text.c_str())), "value");
}

TEST(CbcText, BadTextsGiveEmpty) {
  const std::string keyHex(64, 'a');
  // A fixed IV: with a fresh one the wrong-key check below would pass by chance once in 256
  // runs (a last byte of 1 is valid padding).
  const std::string iv = "fixed IV, 16 B!!";
  const std::string good = CbcTextOf(Unhex(keyHex), iv, iv, "secret value" + std::string(4, '\x04'));
  const std::string ivText = good.substr(1, 24), ctText = good.substr(26);
  ASSERT_EQ(Str(DecryptCbcText(keyHex.c_str(), good.c_str())), "secret value");
  const std::string cases[] = {
      "",
      good.substr(1),                             // no "!"
      "!" + ivText + ctText,                      // no "|"
      "!|" + ctText,                              // empty IV part
      "!" + ivText + "|",                         // empty ciphertext part
      "!" + ivText + "|" + ctText.substr(0, 20),  // 15 bytes
      "!" + ivText + "|" + ctText + "QUFB",       // 21 bytes
      "!" + ivText + "|" + ctText + "\n",         // trailing line break
      "!" + ivText + "||" + ctText,               // the first "|" decides
      "!" + std::string(10000, '|'),
      "!" + std::string(254, 'A'),
      "!" + std::string(24, 'A') + "|" + std::string(230, 'A'),
      "!" + std::string(24, 'A') + "|" + std::string(256, 'A'),  // 192 zero bytes: garbage padding
      "!" + std::string(24, '*') + "|" + std::string(256, '*'),
  };
  for (const auto& c : cases) EXPECT_EQ(Str(DecryptCbcText(keyHex.c_str(), c.c_str())), "") << c.substr(0, 60);
  EXPECT_EQ(Str(DecryptCbcText(std::string(64, 'b').c_str(), good.c_str())), "");  // wrong key
  EXPECT_EQ(Str(DecryptCbcText(std::string(40, 'a').c_str(), good.c_str())), "");  // 20-byte key
  EXPECT_EQ(Str(DecryptCbcText("", good.c_str())), "");
  EXPECT_EQ(Str(DecryptCbcText(nullptr, good.c_str())), "");
  EXPECT_EQ(Str(DecryptCbcText(keyHex.c_str(), nullptr)), "");
}

TEST(CbcText, IsCbcEncrypted) {
  EXPECT_TRUE(IsCbcEncrypted(""));
  EXPECT_TRUE(IsCbcEncrypted(nullptr));
  EXPECT_TRUE(IsCbcEncrypted("!"));
  EXPECT_TRUE(IsCbcEncrypted("!anything"));
  EXPECT_FALSE(IsCbcEncrypted("abc!"));
  EXPECT_FALSE(IsCbcEncrypted(" !"));
  std::string ecb;
  ASSERT_TRUE(EncryptEcbText(kKey64, "x", &ecb));
  EXPECT_FALSE(IsCbcEncrypted(ecb.c_str()));
}

// Project Wycheproof AES-CBC-PKCS5 cases put into the CBC text: every valid case with a message
// decrypts to it, every invalid one (bad or missing padding) gives the empty result.
TEST(CbcText, WycheproofAesCbcPkcs5) {
  std::ifstream in(test::SourceDir() + "/tests/crypto/testdata/aes_cbc_pkcs5_wycheproof.txt");
  ASSERT_TRUE(in) << "test data not found";
  std::string line;
  int valid = 0, invalid = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string id, result, key, iv, msg, ct;
    ASSERT_TRUE(fields >> id >> result >> key >> iv >> msg >> ct) << line;
    std::string text = "!" + base64Encode(Unhex(iv)) + "|" + base64Encode(Unhex(ct));
    std::string got = Str(DecryptCbcText(key.c_str(), text.c_str()));
    if (result == "valid") {
      ++valid;
      EXPECT_EQ(Hex(got), Hex(Unhex(msg))) << "tcId " << id;  // an empty message gives the empty result too
    } else {
      ++invalid;
      EXPECT_EQ(got, "") << "tcId " << id;
    }
  }
  EXPECT_EQ(valid, 72);
  EXPECT_EQ(invalid, 144);
}

// ---- whole-padding check ----------------------------------------------------------------------------

// Decrypted last blocks whose last byte is 1..16 (or 0) but whose padding is not PKCS #7: the
// result is empty, where checking the last byte alone would hand out garbage.
TEST(Padding, OnlyWholePkcs7PaddingIsAccepted) {
  const std::string key = Unhex(kKey64), iv(16, '\x42'), keyHex = Hex(key);
  const std::string head = "sixteen bytes!!!";
  struct Case {
    const char* name;
    std::string lastBlock;
    const char* plain;  // nullptr: must fail
  } cases[] = {
      {"p=0", std::string(15, 'a') + '\0', nullptr},
      {"p=2, one pad byte differs", std::string(14, 'a') + "\x01\x02", nullptr},
      {"p=5, four bytes of 5 only", std::string(12, 'a') + "\x05\x05\x05\x05", nullptr},
      {"p=16, one byte differs", std::string(15, '\x10') + '\x11', nullptr},
      {"p=16, first byte differs", '\x0f' + std::string(15, '\x10'), nullptr},
      {"p=9, last byte only", std::string(15, 'z') + '\x09', nullptr},
      {"p=17", std::string(16, '\x11'), nullptr},
      {"p=1 valid", std::string(15, 'a') + '\x01', "sixteen bytes!!!aaaaaaaaaaaaaaa"},
      {"p=3 valid", std::string(13, 'b') + "\x03\x03\x03", "sixteen bytes!!!bbbbbbbbbbbbb"},
      {"p=16 valid", std::string(16, '\x10'), "sixteen bytes!!!"},
  };
  for (const auto& c : cases) {
    const std::string data = head + c.lastBlock;
    std::string ecb = data;
    {
      CRijndael aes;
      aes.setKey(U(key), nullptr, 32, 16);
      aes.encryptData(U(ecb), U(ecb), ecb.size(), CRijndael::ECB);
    }
    const std::string ecbText = base64Encode(ecb);
    const std::string cbcText = CbcTextOf(key, iv, iv, data);
    const std::string want = c.plain ? c.plain : "";
    EXPECT_EQ(Hex(Str(DecryptEcbText(kKey64, ecbText.c_str()))), Hex(want)) << "ECB " << c.name;
    EXPECT_EQ(Hex(Str(DecryptCbcText(keyHex.c_str(), cbcText.c_str()))), Hex(want)) << "CBC " << c.name;
  }
}

// ---- hostile inputs -------------------------------------------------------------------------------

TEST(TextCipher, HostileInputsGiveTheFailureValue) {
  const std::string hugeKey(1 << 20, 'a');
  const std::string hugeText(1 << 20, 'Q');
  const std::string garbage = "\x01\x02\xff\xfe not base64 at all %%% \x7f";
  std::string out;
  EXPECT_FALSE(EncryptEcbText(hugeKey.c_str(), "x", &out));
  EXPECT_EQ(Str(DecryptEcbText(hugeKey.c_str(), "QUFB")), "");
  EXPECT_EQ(Str(DecryptEcbText(kKey64, hugeText.c_str())), "");
  EXPECT_EQ(Str(DecryptEcbText(kKey64, garbage.c_str())), "");
  EXPECT_EQ(EncryptCbcText(hugeKey.c_str(), "x"), "");  // 512 KiB key
  EXPECT_EQ(Str(DecryptCbcText(hugeKey.c_str(), ("!" + hugeText).c_str())), "");
  EXPECT_EQ(Str(DecryptCbcText(std::string(64, 'a').c_str(), ("!" + hugeText + "|" + hugeText).c_str())), "");
  EXPECT_EQ(Str(DecryptCbcText(garbage.c_str(), "!AAAA|AAAA")), "");
  EXPECT_EQ(Str(DecryptCbcText(std::string(64, 'a').c_str(), ("!" + garbage + "|" + garbage).c_str())), "");
  EXPECT_EQ(EncryptCbcText(garbage.c_str(), "x"), "");
}

// ---- random pool ----------------------------------------------------------------------------------

TEST(RandomPool, ValuesAreNonNegativeAcrossRefillsAndThreads) {
  std::set<int32_t> distinct;
  for (int i = 0; i < 2500; ++i) {  // crosses two refills
    int32_t v = -1;
    ASSERT_TRUE(nextRandom(&v));
    EXPECT_TRUE(v >= 0 || v == INT32_MIN);
    distinct.insert(v);
  }
  EXPECT_GT(distinct.size(), 2490u);

  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&failures, t] {
      for (int i = 0; i < 3000; ++i) {
        int32_t v = 0;
        if (!nextRandom(&v) || (v < 0 && v != INT32_MIN)) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);

  unsigned char iv[16];
  ASSERT_TRUE(RandomIv(iv, 16));
}

}  // namespace
}  // namespace zl::crypto
