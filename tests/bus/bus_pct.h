// The percent form bus_child and the tests exchange values in: bytes outside printable ASCII,
// '%' and '=' become %XX, so a value is one token on a line.
#pragma once

#include <string>

namespace zl::bus::test {

inline std::string Pct(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c > 0x20 && c < 0x7F && c != '%' && c != '=') out += static_cast<char>(c);
    else out += '%', out += kHex[c >> 4], out += kHex[c & 15];
  }
  return out;
}

}  // namespace zl::bus::test
