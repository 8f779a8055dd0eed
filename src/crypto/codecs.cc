#include "crypto/codecs.h"

namespace zl::crypto {

std::string base64Encode(const unsigned char*, size_t) { return {}; }
std::string base64Encode(const std::string& bytes) {
  return base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
size_t base64Decode(const char*, size_t, unsigned char*) { return 0; }
std::string base64Decode(const std::string&) { return {}; }
bool hexDecode(const std::string&, std::string* out) {
  if (out) out->clear();
  return false;
}
int parseKeyText(const char*, unsigned char*) { return 0; }

}  // namespace zl::crypto
