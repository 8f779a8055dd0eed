// Smart card methods: the card's public key, and encryption and decryption with its key pair.
#include "host/host_secret.h"
#include "host/zephlock.h"
#include "unlock/smart_card.h"

namespace zl::host {

nsresult zephlock::omnikey_supported(PRBool* ret) {
  bool supported = unlock::SmartCardSupported();
  if (ret) *ret = supported ? 1 : 0;
  return NS_OK;
}

nsresult zephlock::omnikey_get_public_key(const nsACString& pin, nsACString& out) {
  try {
    AssignHostString(out, unlock::SmartCardPublicKey(ReadSecretHostString(pin)));
  } catch (...) {
  }
  return NS_OK;
}

nsresult zephlock::omnikey_encrypt(const nsACString& data, const nsACString& pin, nsACString& out) {
  try {
    AssignHostString(out, unlock::SmartCardEncrypt(ReadSecretHostString(data), ReadSecretHostString(pin)));
  } catch (...) {
  }
  return NS_OK;
}

nsresult zephlock::omnikey_decrypt(const nsACString& cipherText, const nsACString& pin, nsACString& out) {
  try {
    crypto::SecureBytes plain = unlock::SmartCardDecrypt(ReadHostString(cipherText), ReadSecretHostString(pin));
    AssignHostString(out, plain);
  } catch (...) {
  }
  return NS_OK;
}

}  // namespace zl::host
