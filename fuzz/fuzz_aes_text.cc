// Fuzzes the two decryptors of the AES text formats. The input is "key text" NUL "text"; the
// first byte picks ECB or CBC. Whatever comes in, the answer is a plaintext shorter than the
// text or the empty result, never a crash.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/text_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t split = body.find('\0');
  const std::string key = split == std::string::npos ? body : body.substr(0, split);
  const std::string text = split == std::string::npos ? std::string() : body.substr(split + 1);
  const size_t textLen = std::strlen(text.c_str());
  zl::crypto::SecureBytes plain = (data[0] & 1) ? zl::crypto::DecryptCbcText(key.c_str(), text.c_str())
                                                : zl::crypto::DecryptEcbText(key.c_str(), text.c_str());
  if (!plain.empty() && plain.size() >= textLen) std::abort();
  // A text we just made always comes back.
  if (!key.empty() && (data[0] & 2)) {
    std::string made;
    if (data[0] & 1) {
      made = zl::crypto::EncryptCbcText(key.c_str(), text);
      if (!made.empty() && zl::crypto::DecryptCbcText(key.c_str(), made.c_str()) != text) std::abort();
    } else if (zl::crypto::EncryptEcbText(key.c_str(), text, &made)) {
      if (zl::crypto::DecryptEcbText(key.c_str(), made.c_str()) != text) std::abort();
    }
  }
  return 0;
}
