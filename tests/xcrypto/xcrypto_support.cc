#include "xcrypto_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "crypto/codecs.h"
#include "support/test_paths.h"
#include "zlxpcom.h"

namespace zl::test {

std::optional<std::string> Take(char* result) {
  if (!result) return std::nullopt;
  std::string text(result);
  zl_free(result);
  return text;
}

std::string HexOf(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string BytesOfHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<std::vector<std::string>> ReadVectorFile(const std::string& name) {
  std::ifstream in(SourceDir() + "/tests/xcrypto/data/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::vector<std::string> row;
    std::string f;
    while (fields >> f) row.push_back(f == "-" ? std::string() : f);
    rows.push_back(row);
  }
  return rows;
}

const SharedKeys& Keys() {
  static const SharedKeys keys = [] {
    SharedKeys k;
    std::optional<std::string> joined = Take(zl_xCryptoRSAGenerateKeys());
    if (joined) {
      size_t bar = joined->find('|');
      if (bar != std::string::npos) {
        k.privateKeyText = crypto::base64Decode(joined->substr(0, bar));
        k.publicKeyText = crypto::base64Decode(joined->substr(bar + 1));
      }
    }
    return k;
  }();
  return keys;
}

}  // namespace zl::test
