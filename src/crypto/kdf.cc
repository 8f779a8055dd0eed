/*
 * Derives 32-byte keys with PBKDF2, once for raw bytes and once for script texts. The text form
 * trims and decodes its inputs, calls the raw form and turns the key into hex.
 */
#include "crypto/kdf.h"

#include <algorithm>
#include <cctype>

#include "crypto/codecs.h"
#include "crypto/hex_hash.h"
#include "crypto/sha256.h"

namespace zl::crypto {

namespace {
// Without a zero byte find gives npos, and substr then keeps the whole string.
std::string UpToZero(const std::string& s) { return s.substr(0, s.find('\0')); }
}  // namespace

SecureBytes pbkdf2HmacSha256(const std::string& password, const std::string& salt, uint32_t iterations) {
  SecureBytes key(kDerivedKeyLength, '\0');
  Pbkdf2HmacSha256(reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                   reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), std::max<uint32_t>(iterations, 1),
                   reinterpret_cast<unsigned char*>(&key[0]), key.size());
  return key;
}

SecureBytes pbkdf2Text(const std::string& passwordBase64, const std::string& saltBase64, int32_t iterations) {
  if (iterations < 0) return {};
  SecureBytes password = base64Decode(UpToZero(passwordBase64));
  std::string salt = base64Decode(UpToZero(saltBase64));
  // A count of 0 passes the check above and is raised to 1 in the callee.
  SecureBytes key = pbkdf2HmacSha256(password, salt, static_cast<uint32_t>(iterations));
  SecureBytes text = toHex(key);
  // toHex writes upper case, while script expects lower case.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return text;
}

}  // namespace zl::crypto
