// Hex and SHA-256 helpers for the xCrypto operations, the RSA keys and the key derivation.
// Unlike the strict hexDecode of the codecs, these go through the cryptography library:
// toHex always writes upper case and fromHex is lenient.
#pragma once

#include <string>

namespace zl::crypto {

// toHex returns the upper-case hex text of |bytes| ("" for "").
std::string toHex(const std::string& bytes);

// fromHex decodes |text|: digits of either case pair up in order (first digit high), any other
// character is skipped and a final unpaired digit is dropped. It never fails.
std::string fromHex(const std::string& text);

// sha256Hex returns toHex of the SHA-256 digest of |bytes|: always 64 characters.
std::string sha256Hex(const std::string& bytes);

}  // namespace zl::crypto
