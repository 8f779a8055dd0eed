// Hash, RSA, key derivation and protected-data methods. Until they are built each answers its
// failure value.
#include "host/zephlock.h"

namespace zl::host {

nsresult zephlock::xCryptoHash(const char*, char** out) {
  if (out) *out = nullptr;
  return NS_OK;
}

nsresult zephlock::xCryptoSHA256(const char*, char** out) {
  if (out) *out = nullptr;
  return NS_OK;
}

nsresult zephlock::xCryptoBin2Hex(const char*, char** out) {
  if (out) *out = nullptr;
  return NS_OK;
}

nsresult zephlock::xCryptoHex2Bin(const char*, char** out) {
  if (out) *out = nullptr;
  return NS_OK;
}

nsresult zephlock::xCryptoEncrypt(const char*, const char*, char** out) {
  if (out) *out = nullptr;
  return NS_OK;
}

nsresult zephlock::xCryptoDecrypt(const char*, const char*, char** out) {
  if (out) *out = nullptr;
  return NS_OK;
}

nsresult zephlock::xCryptoEncryptCBC(const char*, const char*, char** out) {
  if (out) *out = nullptr;
  return NS_OK;
}

nsresult zephlock::xCryptoDecryptCBC(const char*, const char*, char** out) {
  if (out) *out = nullptr;
  return NS_OK;
}

nsresult zephlock::xCryptoRSAGenerateKeys(char** out0, char** out1, PRBool* ret) {
  if (out0) *out0 = nullptr;
  if (out1) *out1 = nullptr;
  if (ret) *ret = 0;
  return NS_OK;
}

nsresult zephlock::xCryptoRSAGeneratePublic(const char*, char** out) {
  if (out) *out = nullptr;
  return NS_OK;
}

nsresult zephlock::xCryptoRSAEncrypt(const char*, const char*, char** out) {
  if (out) *out = nullptr;
  return NS_OK;
}

nsresult zephlock::xCryptoRSADecrypt(const char*, const char*, char** out) {
  if (out) *out = nullptr;
  return NS_OK;
}

nsresult zephlock::xCryptoRSASign(const char*, const char*, char** out) {
  if (out) *out = nullptr;
  return NS_OK;
}

nsresult zephlock::xCryptoRSAVerify(const char*, const char*, const char*, PRBool* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}

nsresult zephlock::xGenerateKeys(const char*, char** out1, char** out2, PRBool* ret) {
  if (out1) *out1 = nullptr;
  if (out2) *out2 = nullptr;
  if (ret) *ret = 0;
  return NS_OK;
}

nsresult zephlock::protect_data(const nsACString&, nsACString&) {
  return NS_OK;
}

nsresult zephlock::unprotect_data(const nsACString&, nsACString&) {
  return NS_OK;
}

nsresult zephlock::pbkdf2(const nsACString&, const nsACString&, int32_t, int32_t, nsACString&) {
  return NS_OK;
}

}  // namespace zl::host
