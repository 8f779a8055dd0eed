/*
 * Seals script text with the platform's data protection and opens it again, using base64 as the
 * outer form and a zero byte as the end mark.
 */
#include "crypto/protected_data.h"

#include "crypto/codecs.h"
#include "platform/data_protection.h"

namespace zl::crypto {

std::string ProtectText(const std::string& text) {
  SecureBytes sealed = text.substr(0, text.find('\0'));
  sealed.push_back('\0');
  std::string blob;
  if (!platform::ProtectData(sealed, nullptr, nullptr, &blob)) return {};
  return base64Encode(blob);
}

SecureBytes UnprotectText(const std::string& protectedText) {
  std::string blob = base64Decode(protectedText);
  SecureBytes opened;
  if (blob.empty() || !platform::UnprotectData(blob, nullptr, &opened)) return {};
  size_t zero = opened.find('\0');
  if (zero != std::string::npos) {
    // Wiped before the resize, which only shortens the string and would leave these bytes in its
    // buffer.
    WipeBytes(&opened[zero], opened.size() - zero);
    opened.resize(zero);
  }
  return opened;
}

}  // namespace zl::crypto
