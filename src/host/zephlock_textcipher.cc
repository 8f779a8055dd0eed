// The two AES text formats (slots 3 to 7).
#include <string>

#include "crypto/text_cipher.h"
#include "host/zephlock.h"

namespace zl::host {

namespace {
const char* Text(const char* s) { return s ? s : ""; }
}  // namespace

nsresult zephlock::encrypt(const char* key, const nsACString& text, char** out) {
  if (!out) return NS_OK;
  *out = nullptr;
  std::string result;
  if (crypto::EncryptEcbText(Text(key), ReadHostSecret(text), &result)) *out = DupString(result, out);
  return NS_OK;
}

nsresult zephlock::decrypt(const char* key, const char* text, nsACString& out) {
  crypto::SecureBytes plain = crypto::DecryptEcbText(Text(key), Text(text));
  AssignHostString(out, plain);
  return NS_OK;
}

nsresult zephlock::encryptcbc(const char* key, const nsACString& text, char** out) {
  if (!out) return NS_OK;
  *out = DupString(crypto::EncryptCbcText(Text(key), ReadHostSecret(text)), out);
  return NS_OK;
}

nsresult zephlock::decryptcbc(const char* key, const char* text, nsACString& out) {
  crypto::SecureBytes plain = crypto::DecryptCbcText(Text(key), Text(text));
  AssignHostString(out, plain);
  return NS_OK;
}

nsresult zephlock::iscbcencrypted(const char* text, PRBool* ret) {
  if (ret) *ret = crypto::IsCbcEncrypted(Text(text)) ? 1 : 0;
  return NS_OK;
}

}  // namespace zl::host
