// Helpers shared by the xCrypto tests: results taken from the C exports, vector files, and one
// RSA key pair per test binary (2048-bit generation takes seconds, more under Wine).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zl::test {

// The text of an export's char* result, released with zl_free; nullopt for NULL.
std::optional<std::string> Take(char* result);

std::string HexOf(const std::string& bytes);  // upper case
std::string BytesOfHex(const std::string& hex);

// Lines of a vector file under tests/xcrypto/data, comments and blank lines left out, each
// split at blanks. A field "-" stands for the empty string.
std::vector<std::vector<std::string>> ReadVectorFile(const std::string& name);

struct SharedKeys {
  std::string privateKeyText;  // upper-case hex of PKCS #8 DER
  std::string publicKeyText;   // upper-case hex of X.509 DER
};
// Generated once through zl_xCryptoRSAGenerateKeys, then reused by every test of the binary.
const SharedKeys& Keys();

}  // namespace zl::test
