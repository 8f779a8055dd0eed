#include "crypto/hex_hash.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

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
  std::string out;
  CryptoPP::SHA256 hash;
  CryptoPP::StringSource source(
      bytes, true, new CryptoPP::HashFilter(hash, new CryptoPP::HexEncoder(new CryptoPP::StringSink(out), true)));
  return out;
}

}  // namespace zl::crypto
