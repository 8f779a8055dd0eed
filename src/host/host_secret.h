// Secret host-string arguments (PINs, passwords, plaintext) read into buffers that wipe
// themselves, through the host's string functions only.
#pragma once

#include <cstring>

#include "crypto/secure_wipe.h"
#include "host/xpcom_glue.h"

namespace zl::host {

// The bytes of |s| up to its first zero byte, as a C string argument carries them.
inline crypto::SecureBytes ReadSecretHostString(const nsACString& s) {
  const char* data = nullptr;
  uint32_t n = NS_CStringGetData(s, &data);
  if (!data) return crypto::SecureBytes();
  const void* nul = std::memchr(data, 0, n);
  return crypto::SecureBytes(data, nul ? static_cast<const char*>(nul) - data : n);
}

}  // namespace zl::host
