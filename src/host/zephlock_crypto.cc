// Hash, hex, RSA, key derivation and protected-data methods. Each reports NS_OK and signals
// failure through its outputs only (a null string, an empty host string, false).
#include <cstring>
#include <string>

#include "crypto/hex_hash.h"
#include "crypto/kdf.h"
#include "crypto/protected_data.h"
#include "crypto/rsa_keys.h"
#include "crypto/xcrypto.h"
#include "host/zephlock.h"

namespace zl::host {

namespace {

std::string Arg(const char* s) { return s ? std::string(s) : std::string(); }

// A string out: null when the operation gave nothing.
void SetOut(char** out, const std::string& value) {
  if (out) *out = value.empty() ? nullptr : DupString(value, out);
}

void SetBool(PRBool* ret, bool value) {
  if (ret) *ret = value ? 1 : 0;
}

}  // namespace

nsresult zephlock::xCryptoHash(const char* s0, char** out) {
  std::string bytes = crypto::fromHex(Arg(s0));
  SetOut(out, bytes.empty() ? std::string() : crypto::sha256Hex(bytes));
  return NS_OK;
}

nsresult zephlock::xCryptoSHA256(const char* s0, char** out) {
  // No argument, no string; only a real empty text gives the digest of the empty message.
  SetOut(out, s0 ? crypto::sha256Hex(s0) : std::string());
  return NS_OK;
}

nsresult zephlock::xCryptoBin2Hex(const char* s0, char** out) {
  SetOut(out, crypto::toHex(Arg(s0)));
  return NS_OK;
}

nsresult zephlock::xCryptoHex2Bin(const char* s0, char** out) {
  // DupString ends the C string at the first zero byte of the decoded bytes.
  crypto::SecureBytes bytes = crypto::fromHex(Arg(s0));
  SetOut(out, bytes);
  return NS_OK;
}

nsresult zephlock::xCryptoEncrypt(const char* s0, const char* s1, char** out) {
  SetOut(out, crypto::xCryptoEncrypt(Arg(s0), Arg(s1)));
  return NS_OK;
}

nsresult zephlock::xCryptoDecrypt(const char* s0, const char* s1, char** out) {
  SetOut(out, crypto::xCryptoDecrypt(Arg(s0), Arg(s1)));
  return NS_OK;
}

nsresult zephlock::xCryptoEncryptCBC(const char* s0, const char* s1, char** out) {
  SetOut(out, crypto::xCryptoEncryptCBC(Arg(s0), Arg(s1)));
  return NS_OK;
}

nsresult zephlock::xCryptoDecryptCBC(const char* s0, const char* s1, char** out) {
  SetOut(out, crypto::xCryptoDecryptCBC(Arg(s0), Arg(s1)));
  return NS_OK;
}

nsresult zephlock::xCryptoRSAGenerateKeys(char** out0, char** out1, PRBool* ret) {
  crypto::RsaKeyPair pair;
  bool ok = crypto::generateRsaKeyPair(&pair);
  SetOut(out0, ok ? std::string(pair.privateKeyText) : std::string());
  SetOut(out1, ok ? pair.publicKeyText : std::string());
  SetBool(ret, ok);
  return NS_OK;
}

nsresult zephlock::xCryptoRSAGeneratePublic(const char* s0, char** out) {
  // Never null: an unreadable key gives the empty string.
  if (out) *out = DupString(crypto::rsaPublicFromPrivate(Arg(s0)), out);
  return NS_OK;
}

nsresult zephlock::xCryptoRSAEncrypt(const char* s0, const char* s1, char** out) {
  SetOut(out, crypto::rsaEncrypt(Arg(s0), Arg(s1)));
  return NS_OK;
}

nsresult zephlock::xCryptoRSADecrypt(const char* s0, const char* s1, char** out) {
  SetOut(out, crypto::rsaDecrypt(Arg(s0), Arg(s1)));
  return NS_OK;
}

nsresult zephlock::xCryptoRSASign(const char* s0, const char* s1, char** out) {
  SetOut(out, crypto::rsaSign(Arg(s0), Arg(s1)));
  return NS_OK;
}

nsresult zephlock::xCryptoRSAVerify(const char* s0, const char* s1, const char* s2, PRBool* ret) {
  SetBool(ret, crypto::rsaVerify(Arg(s0), Arg(s1), Arg(s2)));
  return NS_OK;
}

nsresult zephlock::xGenerateKeys(const char* s0, char** out1, char** out2, PRBool* ret) {
  std::string wrapped, publicKey;
  bool ok = crypto::generateWrappedKeys(Arg(s0), &wrapped, &publicKey);
  SetOut(out1, wrapped);
  SetOut(out2, publicKey);
  SetBool(ret, ok);
  return NS_OK;
}

nsresult zephlock::protect_data(const nsACString& h0, nsACString& out) {
  AssignHostString(out, crypto::ProtectText(ReadHostSecret(h0)));
  return NS_OK;
}

nsresult zephlock::unprotect_data(const nsACString& h0, nsACString& out) {
  crypto::SecureBytes opened = crypto::UnprotectText(ReadHostString(h0));
  AssignHostString(out, opened);
  return NS_OK;
}

nsresult zephlock::pbkdf2(const nsACString& h0, const nsACString& h1, int32_t n2, int32_t, nsACString& out) {
  crypto::SecureBytes key = crypto::pbkdf2Text(ReadHostSecret(h0), ReadHostString(h1), n2);
  AssignHostString(out, key);
  return NS_OK;
}

}  // namespace zl::host
