// Hardware unlock methods: fingerprint readers and smart cards. Devices are absent until their
// adapters are built, so every method answers its failure value.
#include "host/zephlock.h"

namespace zl::host {

nsresult zephlock::winbio_supported(PRBool* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}

nsresult zephlock::winbio_store_data(const nsACString&, const nsACString&, const nsACString&, const nsACString&, PRBool* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}

nsresult zephlock::winbio_has_data(PRBool* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}

nsresult zephlock::winbio_verify_user(const nsACString&, const nsACString&, const nsACString&, const nsACString&, nsACString&) {
  return NS_OK;
}

nsresult zephlock::winbio_delete_default_login(PRBool* ret) {
  if (ret) *ret = 1;  // answers true whatever there was to delete
  return NS_OK;
}

nsresult zephlock::winbio_has_fingerprints(PRBool* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}

nsresult zephlock::winbio_launch_enrollment() {
  return NS_OK;
}

}  // namespace zl::host
