// Hashes, hex helpers and PBKDF2 through the C exports, against published answers.
#include <gtest/gtest.h>

#include <string>

#include "crypto/codecs.h"
#include "crypto/kdf.h"
#include "xcrypto_support.h"
#include "zlxpcom.h"

namespace zl::test {
namespace {

// FIPS 180-2 appendix B examples (and the CAVP short-message "abc").
TEST(Sha256, PublishedDigests) {
  // The 56-byte message matters because its padding and length field no longer fit in one 64-byte
  // block, and the million-byte one runs through many blocks.
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
      {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
      {std::string(1000000, 'a'), "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
  };
  for (const auto& c : cases) {
    // This export takes the message itself as a C string, while zl_xCryptoHash below takes its
    // hex.
    EXPECT_EQ(Take(zl_xCryptoSHA256(c.message.c_str())), c.digest) << c.message.size();
    // zl_xCryptoHash gives no result for empty input, so the empty message can be checked through
    // zl_xCryptoSHA256 only.
    if (!c.message.empty()) {
      EXPECT_EQ(Take(zl_xCryptoHash(HexOf(c.message).c_str())), c.digest);
    }
  }
}

TEST(Sha256, HashReadsHexLeniently) {
  const std::string abc = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  // Characters that are not hex digits are skipped, and the lone 7 at the end of the last text is
  // dropped, so each one decodes to "abc".
  for (const char* hex : {"616263", "616263", "61 62 63", "61:62:63", "6162637"})
    EXPECT_EQ(Take(zl_xCryptoHash(hex)), abc) << hex;
  for (const char* nothing : {"", "x", "7", "zz", " "})
    EXPECT_EQ(Take(zl_xCryptoHash(nothing)), std::nullopt) << nothing;
  EXPECT_EQ(Take(zl_xCryptoHash(nullptr)), std::nullopt);
  // No argument is not the empty message: it gives no string.
  EXPECT_EQ(Take(zl_xCryptoSHA256(nullptr)), std::nullopt);
  EXPECT_EQ(Take(zl_xCryptoSHA256("")), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
}

TEST(Hex, Bin2HexAndHex2Bin) {
  EXPECT_EQ(Take(zl_xCryptoBin2Hex("abc")), "616263");
  EXPECT_EQ(Take(zl_xCryptoBin2Hex("j")), "6A");
  // A byte above 7F must come out as two digits, without sign extension from a signed char.
  EXPECT_EQ(Take(zl_xCryptoBin2Hex("\xff\x01")), "FF01");
  EXPECT_EQ(Take(zl_xCryptoBin2Hex("")), std::nullopt);
  EXPECT_EQ(Take(zl_xCryptoBin2Hex(nullptr)), std::nullopt);

  // Digits pair up across skipped characters, so " 4 1 " is 41. The result is read as a C string
  // and ends at the first zero byte: "410042" reads as "A", and "0041" as an empty string, which
  // is not the same as no result.
  const struct {
    const char* hex;
    std::optional<std::string> bytes;
  } cases[] = {
      {"4142", "AB"},     {"41x42", "AB"},       {"4a4B", "JK"}, {"4", std::nullopt}, {"414", "A"}, {"410042", "A"},
      {"", std::nullopt}, {"xyz", std::nullopt}, {"0041", ""},   {" 4 1 ", "A"},      {"g41", "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(Take(zl_xCryptoHex2Bin(c.hex)), c.bytes) << c.hex;
  EXPECT_EQ(Take(zl_xCryptoHex2Bin(nullptr)), std::nullopt);
}

std::string Pbkdf2(const std::string& password, const std::string& salt, int iterations, int unused = 0) {
  // The export wants base64 for both inputs. A missing result becomes "<NULL>" so that it cannot
  // be confused with the empty string a negative count returns.
  std::optional<std::string> r =
      Take(zl_pbkdf2(crypto::base64Encode(password).c_str(), crypto::base64Encode(salt).c_str(), iterations, unused));
  return r.value_or("<NULL>");
}

// RFC 7914 section 11, cut to the first 32 bytes.
TEST(Pbkdf2, Rfc7914Vectors) {
  EXPECT_EQ(Pbkdf2("passwd", "salt", 1), "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5");
  EXPECT_EQ(Pbkdf2("Password", "NaCl", 80000), "4ddc1f9a8753e5b38e315758593ec76038f07aaabca1c6f932638d0b67bc52f2");
}

TEST(Pbkdf2, WycheproofVectors) {
  auto rows = ReadVectorFile("pbkdf2_hmacsha256.txt");
  // A short or empty vector file would otherwise let the loop pass without checking much.
  ASSERT_GE(rows.size(), 50u);
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 5u);
    // The export always derives 32 bytes, so a longer expected key is cut to 64 digits. A shorter
    // one is compared as a prefix below, since a shorter PBKDF2 output is the start of a longer
    // one within the same block.
    std::string expected = r[4].substr(0, 64);
    std::string got = Pbkdf2(BytesOfHex(r[1]), BytesOfHex(r[2]), std::stoi(r[3]));
    EXPECT_EQ(got.substr(0, expected.size()), expected) << "tcId " << r[0];
    EXPECT_EQ(got.size(), 64u);
  }
}

TEST(Pbkdf2, CountsAndUnusedArgument) {
  const std::string one = Pbkdf2("passwd", "salt", 1);
  EXPECT_EQ(Pbkdf2("passwd", "salt", 0), one);  // 0 counts as 1
  // The last argument must not change the key, whether negative or large.
  EXPECT_EQ(Pbkdf2("passwd", "salt", 1, -7), one);
  EXPECT_EQ(Pbkdf2("passwd", "salt", 1, 123456), one);
  // A negative count would run billions of rounds: it is refused with the empty result.
  for (int n : {-1, -2, -1000, INT32_MIN}) EXPECT_EQ(Pbkdf2("passwd", "salt", n), "") << n;
  // Password and salt are base64 texts: NULL and empty mean empty inputs.
  EXPECT_EQ(Take(zl_pbkdf2(nullptr, nullptr, 1, 0)), Pbkdf2("", "", 1));
  // Empty password and salt still give a full 32-byte key.
  EXPECT_EQ(Pbkdf2("", "", 1).size(), 64u);
}

TEST(Pbkdf2, CoreMatchesExport) {
  crypto::SecureBytes key = crypto::pbkdf2HmacSha256("passwd", "salt", 1);
  std::string hex = HexOf(key);
  // The export writes lower-case hex, unlike HexOf, so the core's key is lowered before comparing.
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(hex, Pbkdf2("passwd", "salt", 1));
}

}  // namespace
}  // namespace zl::test
