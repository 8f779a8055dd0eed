#include "crypto/hex_hash.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>

#include "crypto/sha256.h"

namespace zl::crypto {

std::string toHex(const std::string& bytes) {
  std::string out;
  CryptoPP::StringSource source(bytes, true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), true));
  return out;
}

std::string fromHex(const std::string& text) {
  std::string out;
  // The decoder skips characters outside its alphabet and keeps a lone last digit to itself.
  // Should it ever throw, what it had already written is the answer.
  try {
    CryptoPP::StringSource source(text, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(out)));
  } catch (const CryptoPP::Exception&) {
  }
  return out;
}

std::string sha256Hex(const std::string& bytes) {
  // The digest straight into upper-case hex: the same text as the library's filters give, without
  // their allocations.
  unsigned char digest[kSha256Length];
  Sha256 hash;
  hash.update(bytes.data(), bytes.size());
  hash.finish(digest);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out(2 * kSha256Length, '\0');
  for (size_t i = 0; i < kSha256Length; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return out;
}

}  // namespace zl::crypto
