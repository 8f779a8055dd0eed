// Every export must answer NULL and hostile arguments with its failure value: no crash, no hang.
// One table names, for each export, what it answers for NULL and for a text that is not what it
// expects (NULL, an allocated "" or false); the hostile texts then run through every export.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "zlxpcom.h"

namespace {

// What an export answered: NULL, an allocated empty string, other text, false or true.
enum class R { kNull, kEmpty, kText, kFalse, kTrue };

const char* Name(R r) {
  static const char* const names[] = {"NULL", "\"\"", "text", "false", "true"};
  return names[static_cast<int>(r)];
}

R Of(char* p) {
  if (!p) return R::kNull;
  R r = *p ? R::kText : R::kEmpty;
  zl_free(p);
  return r;
}
R Of(bool b) { return b ? R::kTrue : R::kFalse; }

using Call = std::function<R(const char*)>;

struct Row {
  const char* name;
  Call call;     // the export with the argument in every text position
  R onNull;      // given NULL
  R onBadText;   // given "zz11-not-hex" (not a key, base64 or a CBC text; lenient hex reads "11")
};

const char kBad[] = "zz11-not-hex";

std::vector<Row> Rows() {
  // Exports whose failure results the adapters define (S: NULL; X: ""; B: false).
  return {
      {"zl_encrypt", [](const char* a) { return Of(zl_encrypt(a, a)); }, R::kNull, R::kNull},
      {"zl_decrypt", [](const char* a) { return Of(zl_decrypt(a, a)); }, R::kEmpty, R::kEmpty},
      // encryptcbc fails with the empty text, as its format defines.
      {"zl_encryptcbc", [](const char* a) { return Of(zl_encryptcbc(a, a)); }, R::kEmpty, R::kEmpty},
      {"zl_decryptcbc", [](const char* a) { return Of(zl_decryptcbc(a, a)); }, R::kEmpty, R::kEmpty},
      {"zl_xCryptoHex2Bin", [](const char* a) { return Of(zl_xCryptoHex2Bin(a)); }, R::kNull, R::kText},
      {"zl_xCryptoEncrypt", [](const char* a) { return Of(zl_xCryptoEncrypt(a, a)); }, R::kNull, R::kNull},
      {"zl_xCryptoDecrypt", [](const char* a) { return Of(zl_xCryptoDecrypt(a, a)); }, R::kNull, R::kNull},
      {"zl_xCryptoEncryptCBC", [](const char* a) { return Of(zl_xCryptoEncryptCBC(a, a)); }, R::kNull, R::kText},
      {"zl_xCryptoDecryptCBC", [](const char* a) { return Of(zl_xCryptoDecryptCBC(a, a)); }, R::kNull, R::kNull},
      // An unreadable private key gives the empty text, not NULL.
      {"zl_xCryptoRSAGeneratePublic", [](const char* a) { return Of(zl_xCryptoRSAGeneratePublic(a)); }, R::kEmpty,
       R::kEmpty},
      {"zl_xCryptoRSAEncrypt", [](const char* a) { return Of(zl_xCryptoRSAEncrypt(a, a)); }, R::kNull, R::kNull},
      {"zl_xCryptoRSADecrypt", [](const char* a) { return Of(zl_xCryptoRSADecrypt(a, a)); }, R::kNull, R::kNull},
      {"zl_xCryptoRSASign", [](const char* a) { return Of(zl_xCryptoRSASign(a, a)); }, R::kNull, R::kNull},
      {"zl_xCryptoRSAVerify", [](const char* a) { return Of(zl_xCryptoRSAVerify(a, a, a)); }, R::kFalse, R::kFalse},
      {"zl_unprotect_data", [](const char* a) { return Of(zl_unprotect_data(a)); }, R::kEmpty, R::kEmpty},
      {"zl_SendNamedPipeMessageToAll", [](const char* a) { return Of(zl_SendNamedPipeMessageToAll(a)); }, R::kTrue,
       R::kTrue},
      {"zl_SendNamedPipeMessage", [](const char* a) { return Of(zl_SendNamedPipeMessage(a, a)); }, R::kTrue,
       R::kTrue},
      {"zl_trueapi_get_hash", [](const char* a) { return Of(zl_trueapi_get_hash(a)); }, R::kEmpty, R::kEmpty},
      {"zl_trueapi_store_hash", [](const char* a) { return Of(zl_trueapi_store_hash(a, a)); }, R::kFalse, R::kFalse},
      {"zl_trueapi_store_default_login", [](const char* a) { return Of(zl_trueapi_store_default_login(a, a, a)); },
       R::kFalse, R::kFalse},
      {"zl_trueapi_default_login_exists", [](const char* a) { return Of(zl_trueapi_default_login_exists(a)); },
       R::kFalse, R::kFalse},
      {"zl_read_file", [](const char* a) { return Of(zl_read_file(a)); }, R::kEmpty, R::kEmpty},
      {"zl_zlvt_store_data", [](const char* a) { return Of(zl_zlvt_store_data(a, a, a, a, a)); }, R::kFalse,
       R::kFalse},
      {"zl_zlvt_verify_user", [](const char* a) { return Of(zl_zlvt_verify_user(a, a, a, a, a)); }, R::kEmpty,
       R::kEmpty},
      {"zl_zlvt_verify_file_contents", [](const char* a) { return Of(zl_zlvt_verify_file_contents(a)); }, R::kFalse,
       R::kFalse},
      {"zl_validity_store_data", [](const char* a) { return Of(zl_validity_store_data(a, a, a, a)); }, R::kFalse,
       R::kFalse},
      {"zl_validity_verify_user", [](const char* a) { return Of(zl_validity_verify_user(a, a, a, a)); }, R::kEmpty,
       R::kEmpty},
      {"zl_winbio_store_data", [](const char* a) { return Of(zl_winbio_store_data(a, a, a, a)); }, R::kFalse,
       R::kFalse},
      {"zl_winbio_verify_user", [](const char* a) { return Of(zl_winbio_verify_user(a, a, a, a)); }, R::kEmpty,
       R::kEmpty},
      {"zl_GetStringResource", [](const char* a) { return Of(zl_GetStringResource(a, -1)); }, R::kEmpty, R::kEmpty},
      {"zl_GetImageResource", [](const char* a) { return Of(zl_GetImageResource(a, 0x7fffffff)); }, R::kEmpty,
       R::kEmpty},
      {"zl_GetAdditionalToolbarImages", [](const char* a) { return Of(zl_GetAdditionalToolbarImages(-5, a)); },
       R::kEmpty, R::kEmpty},
      {"zl_omnikey_get_public_key", [](const char* a) { return Of(zl_omnikey_get_public_key(a)); }, R::kEmpty,
       R::kEmpty},
      {"zl_omnikey_encrypt", [](const char* a) { return Of(zl_omnikey_encrypt(a, a)); }, R::kEmpty, R::kEmpty},
      {"zl_omnikey_decrypt", [](const char* a) { return Of(zl_omnikey_decrypt(a, a)); }, R::kEmpty, R::kEmpty},
      {"zl_pbkdf2 (-1 iterations)", [](const char* a) { return Of(zl_pbkdf2(a, a, -1, -7)); }, R::kEmpty, R::kEmpty},

      // Texts these take as they are: a result, whatever the text (NULL reads as the empty text).
      {"zl_pbkdf2 (0 iterations, counted as 1)", [](const char* a) { return Of(zl_pbkdf2(a, a, 0, -7)); }, R::kText,
       R::kText},
      {"zl_pbkdf2 (the unused fourth argument)", [](const char* a) { return Of(zl_pbkdf2(a, a, 1, -7)); }, R::kText,
       R::kText},
      {"zl_xCryptoHash", [](const char* a) { return Of(zl_xCryptoHash(a)); }, R::kNull, R::kText},
      {"zl_xCryptoSHA256", [](const char* a) { return Of(zl_xCryptoSHA256(a)); }, R::kNull, R::kText},
      {"zl_xCryptoBin2Hex", [](const char* a) { return Of(zl_xCryptoBin2Hex(a)); }, R::kNull, R::kText},
      {"zl_iscbcencrypted", [](const char* a) { return Of(zl_iscbcencrypted(a)); }, R::kTrue, R::kFalse},
  };
}

TEST(HostileArguments, EachExportAnswersItsFailureValue) {
  for (const Row& row : Rows()) {
    EXPECT_EQ(Name(row.call(nullptr)), std::string(Name(row.onNull))) << row.name << " given NULL";
    EXPECT_EQ(Name(row.call(kBad)), std::string(Name(row.onBadText))) << row.name << " given " << kBad;
  }
}

std::vector<std::string> HostileTexts() {
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>(1 + (i * 131) % 255));
  return {
      std::string(1 << 20, 'A'),          // a 1 MiB text (key, hex, base64 alike)
      garbage,                            // every byte value but zero
      "!" + std::string(10000, '|'),      // a CBC text of separators
      "!====|====",                       // empty IV and ciphertext parts
      "zz11-not-hex",                     // non-hex
      "%%%%not base64%%%%",               // non-base64
      std::string(255, 'f'),              // odd-length hex
      std::string(514, '0'),              // 257 bytes of hex
  };
}

// Calls each export with |a| in every position; results must be freed, nothing must crash.
void CallAll(const char* a, bool slowOnesToo) {
  for (const Row& row : Rows()) row.call(a);
  using S2 = char* (*)(const char*, const char*);
  const S2 s2[] = {zl_encrypt, zl_decrypt, zl_encryptcbc, zl_decryptcbc, zl_xCryptoEncrypt, zl_xCryptoDecrypt,
                   zl_xCryptoEncryptCBC, zl_xCryptoDecryptCBC, zl_xCryptoRSAEncrypt, zl_xCryptoRSADecrypt,
                   zl_xCryptoRSASign, zl_omnikey_encrypt, zl_omnikey_decrypt};
  for (S2 f : s2) {
    zl_free(f(a, "00"));
    zl_free(f("00", a));
  }
  zl_free(zl_protect_data(a));
  zl_write_file(a, a);
  zl_ZLShowZephlockSearch(-1, a);
  zl_ZLSearchCoordinates(0, a, -1, -1, 1 << 30, 1 << 30);
  for (int iterations : {-1, 0, 1}) zl_free(zl_pbkdf2(a, a, iterations, -7));
  // Key generation runs before the wrapping key is checked: only worth doing once.
  if (slowOnesToo) {
    EXPECT_EQ(zl_xGenerateKeys(a), nullptr);
  }
}

TEST(HostileArguments, NullEverywhere) { CallAll(nullptr, true); }

TEST(HostileArguments, HostileTextsEverywhere) {
  for (const std::string& text : HostileTexts()) CallAll(text.c_str(), false);
}

TEST(HostileArguments, NegativeIterationCountIsRefused) {
  char* r = zl_pbkdf2("cGFzc3dvcmQ=", "c2FsdA==", -1, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r, "");
  zl_free(r);
}

}  // namespace
