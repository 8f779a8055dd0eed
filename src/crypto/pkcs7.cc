/*
 * Finds where the plaintext ends by checking the padding of decrypted blocks.
 */
#include "crypto/pkcs7.h"

namespace zl::crypto {

size_t Pkcs7UnpaddedLength(const unsigned char* data, size_t n) {
  if (n == 0) return SIZE_MAX;
  const unsigned p = data[n - 1];
  if (p < 1 || p > 16 || p > n) return SIZE_MAX;
  unsigned diff = 0;
  // With n = 16 and p = 4, bytes 12 to 15 must equal 4, giving 12.
  for (size_t i = n - p; i < n; ++i) diff |= data[i] ^ p;
  return diff == 0 ? n - p : SIZE_MAX;
}

}  // namespace zl::crypto
