// Every export must answer NULL and hostile arguments with its failure value: no crash, no hang.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zlxpcom.h"

namespace {

using S1 = char* (*)(const char*);
using S2 = char* (*)(const char*, const char*);
using S4 = char* (*)(const char*, const char*, const char*, const char*);
using B1 = bool (*)(const char*);
using B2 = bool (*)(const char*, const char*);
using B3 = bool (*)(const char*, const char*, const char*);
using B4 = bool (*)(const char*, const char*, const char*, const char*);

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
  const S1 s1[] = {zl_xCryptoHash, zl_xCryptoSHA256, zl_xCryptoBin2Hex, zl_xCryptoHex2Bin,
                   zl_xCryptoRSAGeneratePublic, zl_protect_data, zl_unprotect_data, zl_trueapi_get_hash,
                   zl_read_file, zl_omnikey_get_public_key};
  for (S1 f : s1) zl_free(f(a));
  const S2 s2[] = {zl_encrypt, zl_decrypt, zl_encryptcbc, zl_decryptcbc, zl_xCryptoEncrypt, zl_xCryptoDecrypt,
                   zl_xCryptoEncryptCBC, zl_xCryptoDecryptCBC, zl_xCryptoRSAEncrypt, zl_xCryptoRSADecrypt,
                   zl_xCryptoRSASign, zl_omnikey_encrypt, zl_omnikey_decrypt};
  for (S2 f : s2) {
    zl_free(f(a, a));
    zl_free(f(a, "00"));
    zl_free(f("00", a));
  }
  const S4 s4[] = {zl_validity_verify_user, zl_winbio_verify_user};
  for (S4 f : s4) zl_free(f(a, a, a, a));
  zl_free(zl_zlvt_verify_user(a, a, a, a, a));
  const B1 b1[] = {zl_iscbcencrypted, zl_trueapi_default_login_exists, zl_zlvt_verify_file_contents,
                   zl_SendNamedPipeMessageToAll};
  for (B1 f : b1) f(a);
  const B2 b2[] = {zl_SendNamedPipeMessage, zl_trueapi_store_hash};
  for (B2 f : b2) f(a, a);
  const B3 b3[] = {zl_xCryptoRSAVerify, zl_trueapi_store_default_login};
  for (B3 f : b3) f(a, a, a);
  const B4 b4[] = {zl_validity_store_data, zl_winbio_store_data};
  for (B4 f : b4) f(a, a, a, a);
  zl_zlvt_store_data(a, a, a, a, a);
  zl_write_file(a, a);
  zl_free(zl_GetStringResource(a, -1));
  zl_free(zl_GetImageResource(a, 0x7fffffff));
  zl_free(zl_GetAdditionalToolbarImages(-5, a));
  zl_ZLShowZephlockSearch(-1, a);
  zl_ZLSearchCoordinates(0, a, -1, -1, 1 << 30, 1 << 30);
  for (int iterations : {-1, 0, 1}) zl_free(zl_pbkdf2(a, a, iterations, -7));
  // Key generation runs before the wrapping key is checked: only worth doing once.
  if (slowOnesToo) zl_free(zl_xGenerateKeys(a));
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
