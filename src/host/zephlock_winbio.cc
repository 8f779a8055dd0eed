// Fingerprint unlock through the operating system's biometric service.
#include "host/host_secret.h"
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
  // The default login is read and passed on in buffers that are wiped after use.
  std::u16string plain = text::Utf8ToUtf16(ReadSecretHostString(login));
  bool ok = unlock::winbio_store_data(plain, Text(title), Text(prompt), Text(cancelCaption));
  crypto::WipeU16(plain);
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
  crypto::SecureBytes utf8 = text::Utf16ToUtf8(released);
  crypto::WipeU16(released);
  AssignHostString(out, utf8);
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
