// PKCS #7 padding over 16-byte blocks, as every AES text of the system uses it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zl::crypto {

// The padded length of |n| plaintext bytes: always 1 to 16 bytes more, a multiple of 16.
inline size_t Pkcs7PaddedLength(size_t n) { return 16 * (n / 16 + 1); }

// Length of the plaintext inside |n| decrypted bytes, or SIZE_MAX when the padding is not 1 to 16
// bytes that all hold the count. Every byte of the padding is checked (in constant time), so a
// wrong key gives a failure, not garbage.
size_t Pkcs7UnpaddedLength(const unsigned char* data, size_t n);

}  // namespace zl::crypto
