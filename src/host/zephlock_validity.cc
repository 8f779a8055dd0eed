// Fingerprint sensor methods: whether a sensor database is available and holds the product's
// data, and the store and verify operations around the swipe dialog.
#include "host/host_secret.h"
#include "host/zephlock.h"
#include "unlock/validity.h"

namespace zl::host {

nsresult zephlock::validity_supported(PRBool* ret) {
  bool supported = unlock::ValiditySupported();
  if (ret) *ret = supported ? 1 : 0;
  return NS_OK;
}

nsresult zephlock::validity_store_data(const nsACString& defaultLogin, const nsACString&, const nsACString&,
                                       const nsACString&, PRBool* ret) {
  bool stored = false;
  try {
    stored = unlock::ValidityStoreData(ReadSecretHostString(defaultLogin));
  } catch (...) {
  }
  if (ret) *ret = stored ? 1 : 0;
  return NS_OK;
}

nsresult zephlock::validity_has_data(PRBool* ret) {
  bool has = unlock::ValidityHasData();
  if (ret) *ret = has ? 1 : 0;
  return NS_OK;
}

nsresult zephlock::validity_verify_user(const nsACString&, const nsACString&, const nsACString&, const nsACString&,
                                        nsACString& out) {
  try {
    crypto::SecureBytes released(unlock::ValidityVerifyUser());
    if (!released.empty()) AssignHostString(out, released);
  } catch (...) {
  }
  return NS_OK;
}

}  // namespace zl::host
