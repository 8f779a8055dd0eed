#include "crypto/text_cipher.h"

namespace zl::crypto {

bool EncryptEcbText(const char*, const std::string&, std::string*) { return false; }
SecureBytes DecryptEcbText(const char*, const char*) { return {}; }
std::string EncryptCbcText(const char*, const std::string&) { return {}; }
SecureBytes DecryptCbcText(const char*, const char*) { return {}; }
bool IsCbcEncrypted(const char* text) { return !text || text[0] == '\0' || text[0] == '!'; }

}  // namespace zl::crypto
