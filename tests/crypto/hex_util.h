// Hex helpers for the crypto tests.
#pragma once

#include <stdexcept>
#include <string>

namespace zl::test {

// "-" stands for empty data. A character that is not a hex digit throws, so a typo in a vector
// cannot pass as data.
inline std::string Unhex(const std::string& hex) {
  if (hex == "-") return {};
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex in test data");
  };
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(val(hex[i]) * 16 + val(hex[i + 1])));
  return out;
}

inline std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, because a negative char would index before the digit table: 0xc4 gives digits[12]
  // and digits[4], "c4".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

inline const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
// Writes through this pointer cannot grow the string, so the caller sizes it first.
inline unsigned char* U(std::string& s) { return reinterpret_cast<unsigned char*>(&s[0]); }

}  // namespace zl::test
