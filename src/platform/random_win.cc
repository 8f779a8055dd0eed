/*
 * Opens a CryptoAPI provider for each call, draws the bytes in chunks and releases the provider on
 * success and failure alike.
 */
#include "platform/random.h"

#include <windows.h>
#include <wincrypt.h>

namespace zl::platform {

bool RandomBytes(void* out, size_t n) {
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    if (GetLastError() != static_cast<DWORD>(NTE_BAD_KEYSET) ||
        !CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET)) {
      return false;
    }
  }
  bool ok = true;
  auto* p = static_cast<BYTE*>(out);
  while (n > 0 && ok) {
    // CryptGenRandom takes a DWORD length, while n may be 64 bits wide: 0x10000001 bytes take two
    // calls, the second for 1 byte.
    DWORD chunk = n > 0x10000000 ? 0x10000000 : static_cast<DWORD>(n);
    ok = CryptGenRandom(prov, chunk, p) != FALSE;
    p += chunk;
    n -= chunk;
  }
  CryptReleaseContext(prov, 0);
  return ok;
}

}  // namespace zl::platform
