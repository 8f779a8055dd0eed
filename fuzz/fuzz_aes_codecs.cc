// Fuzzes the shared text codecs: base64Decode, hexDecode and parseKeyText. The first byte picks
// the parser; the rest is its input. Each parser's invariants are checked; a breach aborts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/codecs.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void FuzzBase64(const std::string& text) {
  std::vector<unsigned char> out(2 * text.size() + 1, 0);
  size_t n = zl::crypto::base64Decode(text.data(), text.size(), out.data());
  Check(n == zl::crypto::base64DecodedLength(text.data(), text.size()));
  Check(n <= text.size() * 3 / 4);
  Check(zl::crypto::base64Decode(text) == std::string(reinterpret_cast<char*>(out.data()), n));
  // Our own output always decodes back to its input.
  std::string encoded = zl::crypto::base64Encode(text);
  Check(encoded.size() == (text.size() + 2) / 3 * 4);
  Check(zl::crypto::base64Decode(encoded) == text);
}

void FuzzHex(const std::string& text) {
  std::string out;
  bool ok = zl::crypto::hexDecode(text, &out);
  Check(out.size() <= (text.size() + 1) / 2);
  if (ok) Check(out.size() == (text.size() + 1) / 2);
}

void FuzzKeyText(const std::string& text) {
  unsigned char key[32] = {};
  int n = zl::crypto::parseKeyText(text.c_str(), key);
  Check(n >= 0 && n <= 32);
  for (int i = n; i < 32; ++i) Check(key[i] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      FuzzBase64(text);
      break;
    case 1:
      FuzzHex(text);
      break;
    default:
      FuzzKeyText(text);
      break;
  }
  return 0;
}
