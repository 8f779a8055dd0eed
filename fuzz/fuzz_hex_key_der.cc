// The lenient hex reader and the DER key loaders, fed arbitrary text: every key text script
// hands in goes through both. Nothing may crash, hang or leak; a loaded key must survive the
// operations that use it.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/hex_hash.h"
#include "crypto/rsa_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;  // keys are a few kilobytes of hex
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string bytes = zl::crypto::fromHex(text);
  // fromHex keeps only hex digits, pairs them and drops a lone last one.
  size_t digits = 0;
  for (char c : text) digits += std::isxdigit(static_cast<unsigned char>(c)) ? 1 : 0;
  if (bytes.size() != digits / 2) __builtin_trap();
  if (zl::crypto::fromHex(zl::crypto::toHex(bytes)) != bytes) __builtin_trap();

  // The raw bytes as DER, and the text as a key text the way the exports read it.
  zl::crypto::isLoadablePrivateKeyDer(std::string(reinterpret_cast<const char*>(data), size));
  zl::crypto::isLoadablePublicKeyDer(std::string(reinterpret_cast<const char*>(data), size));
  std::string pub = zl::crypto::rsaPublicFromPrivate(text);
  if (!pub.empty() && !zl::crypto::isLoadablePublicKeyDer(zl::crypto::fromHex(pub))) __builtin_trap();
  zl::crypto::rsaVerify(text, std::string(512, 'A'), "00");
  return 0;
}
