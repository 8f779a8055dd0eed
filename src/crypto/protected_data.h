// Text sealed to the current user for script: base64 of the platform's protected blob.
// A text is sealed up to its first zero byte, followed by one zero byte (so "" seals as the
// single byte 0); opening gives the bytes up to that zero byte. No entropy, no description.
// The unlock files use their own variant with entropy; the two do not open each other's texts.
#pragma once

#include <string>

#include "crypto/secure_wipe.h"

namespace zl::crypto {

// Returns the protected data text, or "" when sealing failed.
std::string ProtectText(const std::string& text);
// Returns the opened text, or "" for a text of another user, a damaged or non-base64 text.
SecureBytes UnprotectText(const std::string& protectedText);

}  // namespace zl::crypto
