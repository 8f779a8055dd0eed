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
nsresult zephlock::trueapi_get_hash(const nsACString&, nsACString&) { return NS_OK; }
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

}  // namespace zl::host
