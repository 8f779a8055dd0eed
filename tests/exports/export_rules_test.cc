// How every zl_* export turns a method's outputs into a C result the caller owns.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "zlxpcom.h"

namespace {

// Takes ownership of an export's char* result.
struct Owned {
  char* p;
  explicit Owned(char* q) : p(q) {}
  ~Owned() { zl_free(p); }
  bool null() const { return p == nullptr; }
  std::string str() const { return p ? std::string(p) : std::string("<null>"); }
};

const char* kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST(ExportRules, SResultIsNullAndXResultIsEmptyOnFailure) {
  // S: zl_encrypt with a 63-character key produces no string.
  Owned s(zl_encrypt(std::string(63, '0').c_str(), "x"));
  EXPECT_TRUE(s.null());
  // X: zl_decrypt with the same bad key gives an allocated empty string.
  Owned x(zl_decrypt(std::string(63, '0').c_str(), "AAAAAAAAAAAAAAAAAAAAAA=="));
  ASSERT_FALSE(x.null());
  EXPECT_STREQ(x.p, "");
}

TEST(ExportRules, FreeAcceptsNull) { zl_free(nullptr); }

TEST(ExportRules, XResultIsCutAtFirstNul) {
  // Made with: printf 'ab\0cd' | openssl enc -aes-256-ecb -K 000102...1f | base64
  Owned ecb(zl_decrypt(kKey, "oOere//CHs8EyyMH91aVAQ=="));
  EXPECT_EQ(ecb.str(), "ab");
  // The same plaintext in the CBC text format, IV 0f0e...00.
  Owned cbc(zl_decryptcbc(kKey, "!Dw4NDAsKCQgHBgUEAwIBAA==|M8nprGu/GgT5HExFf2874Q=="));
  EXPECT_EQ(cbc.str(), "ab");
}

TEST(ExportRules, SResultIsCutAtFirstNul) {
  // Hex of "A", a zero byte and "B": the C string ends at the zero byte.
  Owned r(zl_xCryptoHex2Bin("410042"));
  EXPECT_EQ(r.str(), "A");
}

TEST(ExportRules, IsCbcEncryptedLooksOnlyAtTheFirstCharacter) {
  struct Case {
    const char* text;
    bool expected;
  } cases[] = {{"", true}, {"!", true}, {"!abc|def", true}, {"abc!def", false}, {"QUJD", false}, {nullptr, true}};
  for (const Case& c : cases) EXPECT_EQ(zl_iscbcencrypted(c.text), c.expected) << (c.text ? c.text : "NULL");
}

TEST(ExportRules, FixedAnswersOfTheStubExports) {
  const char* any = "anything";
  for (char* p : {zl_getappdatapath(), zl_read_file(any), zl_zlvt_verify_user(any, any, any, any, any)}) {
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "");
    zl_free(p);
  }
  EXPECT_FALSE(zl_zlvt_supported());
  EXPECT_FALSE(zl_zlvt_has_data());
  EXPECT_FALSE(zl_zlvt_store_data(any, any, any, any, any));
  EXPECT_FALSE(zl_zlvt_verify_file_contents(any));
  EXPECT_TRUE(zl_SendNamedPipeMessage("target", "<login/>"));
  zl_write_file("file", "contents");
  zl_zlvt_setup_if();
}

TEST(ExportRules, EveryResultComesFromTheCHeap) {
  // zl_free is the C heap's free: a result can be reallocated by the caller's C runtime too.
  char* p = zl_encryptcbc(kKey, "value");
  ASSERT_NE(p, nullptr);
  size_t n = std::strlen(p);
  p = static_cast<char*>(std::realloc(p, n + 64));
  ASSERT_NE(p, nullptr);
  zl_free(p);
}

}  // namespace
