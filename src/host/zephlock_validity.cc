#include "host/zephlock.h"

namespace zl::host {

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

}  // namespace zl::host
