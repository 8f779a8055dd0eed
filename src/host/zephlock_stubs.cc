// Methods this build answers with fixed values: they accept and discard their arguments.
#include "host/zephlock.h"

namespace zl::host {

nsresult zephlock::SendNamedPipeMessage(const nsACString&, const nsACString&, PRBool* ret) {
  if (ret) *ret = 1;  // reports success; nothing is sent
  return NS_OK;
}

nsresult zephlock::getappdatapath(nsACString&) { return NS_OK; }
nsresult zephlock::read_file(const nsACString&, nsACString&) { return NS_OK; }
nsresult zephlock::write_file(const nsACString&, const nsACString&) { return NS_OK; }

nsresult zephlock::zlvt_supported(PRBool* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}
nsresult zephlock::zlvt_store_data(const nsACString&, const nsACString&, const nsACString&, const nsACString&,
                                   const nsACString&, PRBool* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}
nsresult zephlock::zlvt_has_data(PRBool* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}
nsresult zephlock::zlvt_verify_user(const nsACString&, const nsACString&, const nsACString&, const nsACString&,
                                    const nsACString&, nsACString&) {
  return NS_OK;
}
nsresult zephlock::zlvt_verify_file_contents(const nsACString&, PRBool* ret) {
  if (ret) *ret = 0;
  return NS_OK;
}
nsresult zephlock::zlvt_setup_if() { return NS_OK; }

}  // namespace zl::host
