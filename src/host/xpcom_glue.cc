#include "host/xpcom_glue.h"

#include <cstdlib>

#include "crypto/secure_wipe.h"

namespace zl::host {

nsresult NS_CStringContainerInit(nsCStringContainer& container) {
  container.Truncate();
  return NS_OK;
}

nsresult NS_CStringSetData(nsACString& str, const char* data, uint32_t length) {
  if (!data) {
    str.Truncate();
    return NS_OK;
  }
  size_t n = length == PR_UINT32_MAX ? std::strlen(data) : length;
  str.Assign(data, n);
  return NS_OK;
}

uint32_t NS_CStringGetData(const nsACString& str, const char** data, PRBool* terminated) {
  if (data) *data = str.str().c_str();
  if (terminated) *terminated = 1;
  return static_cast<uint32_t>(str.str().size());
}

void NS_CStringContainerFinish(nsCStringContainer& container) {
  crypto::WipeString(container.str());
  container.str().clear();
  container.str().shrink_to_fit();
}

char* PL_strdup(const char* s) {
  if (!s) s = "";
  size_t n = std::strlen(s);
  char* p = static_cast<char*>(std::malloc(n + 1));
  if (p) std::memcpy(p, s, n + 1);
  return p;
}

char* PL_strndup(const char* s, uint32_t max) {
  if (!s) s = "";
  size_t n = 0;
  while (n < max && s[n]) ++n;
  char* p = static_cast<char*>(std::malloc(n + 1));
  if (!p) return nullptr;
  std::memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

void PL_strfree(char* s) {
  if (s) crypto::WipeBytes(s, std::strlen(s));
  std::free(s);
}

char* DupString(const std::string& s) { return PL_strndup(s.c_str(), static_cast<uint32_t>(s.size())); }

}  // namespace zl::host
