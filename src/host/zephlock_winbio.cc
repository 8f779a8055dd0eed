// Fingerprint unlock through the operating system's biometric service.
#include "host/zephlock.h"
#include "text/utf.h"
#include "unlock/winbio.h"

namespace zl::host {
namespace {

std::u16string Text(const nsACString& s) { return text::Utf8ToUtf16(ReadHostString(s)); }

}  // namespace

nsresult zephlock::winbio_supported(PRBool* ret) {
  bool ok = unlock::winbio_supported();
  if (ret) *ret = ok;
  return NS_OK;
}

nsresult zephlock::winbio_store_data(const nsACString& login, const nsACString& title, const nsACString& prompt,
                                     const nsACString& cancelCaption, PRBool* ret) {
  bool ok = unlock::winbio_store_data(Text(login), Text(title), Text(prompt), Text(cancelCaption));
  if (ret) *ret = ok;
  return NS_OK;
}

nsresult zephlock::winbio_has_data(PRBool* ret) {
  bool ok = unlock::winbio_has_data();
  if (ret) *ret = ok;
  return NS_OK;
}

nsresult zephlock::winbio_verify_user(const nsACString&, const nsACString& title, const nsACString& prompt,
                                      const nsACString& cancelCaption, nsACString& out) {
  std::u16string released = unlock::winbio_verify_user(Text(title), Text(prompt), Text(cancelCaption));
  AssignHostString(out, text::Utf16ToUtf8(released));
  return NS_OK;
}

nsresult zephlock::winbio_delete_default_login(PRBool* ret) {
  unlock::winbio_delete_default_login();
  if (ret) *ret = 1;
  return NS_OK;
}

nsresult zephlock::winbio_has_fingerprints(PRBool* ret) {
  bool ok = unlock::winbio_has_fingerprints();
  if (ret) *ret = ok;
  return NS_OK;
}

nsresult zephlock::winbio_launch_enrollment() {
  unlock::winbio_launch_enrollment();
  return NS_OK;
}

}  // namespace zl::host
