// Password-based key derivation for script: PBKDF2 (RFC 2898) with HMAC-SHA-256.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/secure_wipe.h"

namespace zl::crypto {

constexpr size_t kDerivedKeyLength = 32;

// pbkdf2HmacSha256 derives 32 bytes; a count of 0 counts as 1.
SecureBytes pbkdf2HmacSha256(const std::string& password, const std::string& salt, uint32_t iterations);

// pbkdf2Text is the script-facing form: password and salt are base64 texts (each read up to its
// first zero byte), the result is 64 lower-case hex digits. A negative count gives "": passed
// on as unsigned it would mean billions of rounds on the caller's thread.
SecureBytes pbkdf2Text(const std::string& passwordBase64, const std::string& saltBase64, int32_t iterations);

}  // namespace zl::crypto
