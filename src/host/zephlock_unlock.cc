// Hardware unlock methods: fingerprint readers and smart cards. Devices are absent until their
// adapters are built, so every method answers its failure value.
#include "host/zephlock.h"

namespace zl::host {

nsresult zephlock::trueapi_supported(PRBool* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}

nsresult zephlock::trueapi_store_hash(const nsACString&, const nsACString&, PRBool* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}

nsresult zephlock::trueapi_get_hash(const nsACString&, nsACString&) {
  return NS_OK;
}

nsresult zephlock::trueapi_store_default_login(const nsACString&, const nsACString&, const nsACString&, PRBool* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}

nsresult zephlock::trueapi_get_default_login(nsACString&, nsACString&, nsACString&, PRBool* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}

nsresult zephlock::trueapi_default_login_exists(const nsACString&, PRBool* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}

nsresult zephlock::trueapi_delete_default_login(PRBool* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}

nsresult zephlock::validity_supported(PRBool* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}

nsresult zephlock::validity_store_data(const nsACString&, const nsACString&, const nsACString&, const nsACString&, PRBool* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}

nsresult zephlock::validity_has_data(PRBool* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}

nsresult zephlock::validity_verify_user(const nsACString&, const nsACString&, const nsACString&, const nsACString&, nsACString&) {
  return NS_OK;
}

nsresult zephlock::omnikey_supported(PRBool* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}

nsresult zephlock::omnikey_get_public_key(const nsACString&, nsACString&) {
  return NS_OK;
}

nsresult zephlock::omnikey_encrypt(const nsACString&, const nsACString&, nsACString&) {
  return NS_OK;
}

nsresult zephlock::omnikey_decrypt(const nsACString&, const nsACString&, nsACString&) {
  return NS_OK;
}

}  // namespace zl::host
