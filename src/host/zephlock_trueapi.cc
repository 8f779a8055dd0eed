// Fingerprint card store methods: a hash per name and one default login of three texts, kept by
// the vendor's library. Texts arrive as UTF-8 and go back as UTF-8.
#include "crypto/secure_wipe.h"
#include "host/host_secret.h"
#include "host/zephlock.h"
#include "text/utf.h"
#include "unlock/trueapi.h"

namespace zl::host {
namespace {

// A host string's text in UTF-16, wiped when it goes away: these texts include a login.
class WideArg {
 public:
  explicit WideArg(const nsACString& s) {
    crypto::SecureBytes utf8(ReadSecretHostString(s));
    text_ = text::Utf8ToUtf16(utf8);
  }
  ~WideArg() { crypto::WipeBytes(&text_[0], text_.size() * sizeof(char16_t)); }
  WideArg(const WideArg&) = delete;
  WideArg& operator=(const WideArg&) = delete;
  const std::u16string& get() const { return text_; }

 private:
  std::u16string text_;
};

void AssignWide(nsACString& out, std::u16string* value) {
  crypto::SecureBytes utf8(text::Utf16ToUtf8(*value));
  AssignHostString(out, utf8);
  crypto::WipeBytes(&(*value)[0], value->size() * sizeof(char16_t));
}

void SetBool(PRBool* ret, bool value) {
  if (ret) *ret = value ? 1 : 0;
}

}  // namespace

nsresult zephlock::trueapi_supported(PRBool* ret) {
  SetBool(ret, unlock::TrueApiSupported());
  return NS_OK;
}

nsresult zephlock::trueapi_store_hash(const nsACString& name, const nsACString& hash, PRBool* ret) {
  bool stored = false;
  try {
    stored = unlock::TrueApiStoreHash(WideArg(name).get(), WideArg(hash).get());
  } catch (...) {
  }
  SetBool(ret, stored);
  return NS_OK;
}

nsresult zephlock::trueapi_get_hash(const nsACString& name, nsACString& out) {
  try {
    std::u16string hash = unlock::TrueApiGetHash(WideArg(name).get());
    AssignWide(out, &hash);
  } catch (...) {
  }
  return NS_OK;
}

nsresult zephlock::trueapi_store_default_login(const nsACString& first, const nsACString& second,
                                               const nsACString& third, PRBool* ret) {
  bool stored = false;
  try {
    stored = unlock::TrueApiStoreDefaultLogin(WideArg(first).get(), WideArg(second).get(), WideArg(third).get());
  } catch (...) {
  }
  SetBool(ret, stored);
  return NS_OK;
}

nsresult zephlock::trueapi_get_default_login(nsACString& first, nsACString& second, nsACString& third, PRBool* ret) {
  bool read = false;
  try {
    std::u16string a, b, c;
    read = unlock::TrueApiGetDefaultLogin(&a, &b, &c);
    if (read) {
      AssignWide(first, &a);
      AssignWide(second, &b);
      AssignWide(third, &c);
    }
  } catch (...) {
    read = false;
  }
  SetBool(ret, read);
  return NS_OK;
}

nsresult zephlock::trueapi_default_login_exists(const nsACString& name, PRBool* ret) {
  bool exists = false;
  try {
    exists = unlock::TrueApiDefaultLoginExists(WideArg(name).get());
  } catch (...) {
  }
  SetBool(ret, exists);
  return NS_OK;
}

nsresult zephlock::trueapi_delete_default_login(PRBool* ret) {
  SetBool(ret, unlock::TrueApiDeleteDefaultLogin());
  return NS_OK;
}

}  // namespace zl::host
