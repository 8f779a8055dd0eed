// NULL arguments count as "" except where an operation gives NULL its own meaning, and the
// fixed answers of the exports whose devices or libraries are absent.
#include <gtest/gtest.h>

#include <string>

#include "zlxpcom.h"

namespace {

struct Owned {
  char* p;
  explicit Owned(char* q) : p(q) {}
  ~Owned() { zl_free(p); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

const char* kEmptyDigest = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";

TEST(NullRules, HashAndHexExportsGiveNoStringForNull) {
  using Fn = char* (*)(const char*);
  const struct {
    const char* name;
    Fn fn;
  } cases[] = {{"zl_xCryptoHash", zl_xCryptoHash},
               {"zl_xCryptoSHA256", zl_xCryptoSHA256},
               {"zl_xCryptoBin2Hex", zl_xCryptoBin2Hex},
               {"zl_xCryptoHex2Bin", zl_xCryptoHex2Bin}};
  for (const auto& c : cases) {
    Owned r(c.fn(nullptr));
    EXPECT_EQ(r.p, nullptr) << c.name << "(NULL) gave \"" << (r.p ? r.p : "") << "\"";
  }
  // Only a real empty text is hashed.
  Owned empty(zl_xCryptoSHA256(""));
  ASSERT_NE(empty.p, nullptr);
  EXPECT_STREQ(empty.p, kEmptyDigest);
}

TEST(NullRules, OtherTextArgumentsCountNullAsEmpty) {
  // The text formats take NULL as "": each answers what it answers for "".
  EXPECT_TRUE(zl_iscbcencrypted(nullptr));
  Owned ecb(zl_encrypt(nullptr, "x"));
  EXPECT_EQ(ecb.p, nullptr);  // a key of 0 characters, not 64
  Owned cbc(zl_encryptcbc(nullptr, "x"));
  ASSERT_NE(cbc.p, nullptr);
  EXPECT_STREQ(cbc.p, "");
  Owned decrypted(zl_decryptcbc(nullptr, nullptr));
  ASSERT_NE(decrypted.p, nullptr);
  EXPECT_STREQ(decrypted.p, "");
}

TEST(FixedAnswers, ToolbarSearchIsMinusOneWithoutTheToolbarLibrary) {
  for (const char* tag : {static_cast<const char*>(nullptr), "", "en-US"}) {
    EXPECT_EQ(zl_ZLShowZephlockSearch(0, tag), -1) << (tag ? tag : "NULL");
    EXPECT_EQ(zl_ZLSearchCoordinates(0, tag, 10, 20, 30, 40), -1) << (tag ? tag : "NULL");
  }
  EXPECT_EQ(zl_AdditionalToolbarImagesClick(0), 0);
  Owned images(zl_GetAdditionalToolbarImages(0, nullptr));
  ASSERT_NE(images.p, nullptr);
  EXPECT_STREQ(images.p, "");
}

TEST(FixedAnswers, DeletingTheFingerprintLoginAlwaysAnswersTrue) {
  // Nothing stored: still true, and again on a second call.
  EXPECT_TRUE(zl_winbio_delete_default_login());
  EXPECT_TRUE(zl_winbio_delete_default_login());
}

}  // namespace
