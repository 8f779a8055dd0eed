// SHA-1, SHA-224, SHA-256, SHA-384 and SHA-512 after FIPS 180-2, lower-case hex out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zl::bus {

enum SHA_TYPE { SHA_1 = 1, SHA_224 = 2, SHA_256 = 3, SHA_384 = 4, SHA_512 = 5 };

class ShaDigest {
 public:
  ShaDigest() = default;
  ~ShaDigest();
  // Each throws std::runtime_error("Invalid SHA_TYPE type!") for a type outside 1 to 5.
  void init(int type);
  void update(const void* data, size_t n);
  const std::string& finish();

  bool finished() const { return finished_; }
  const std::string& hex() const { return hex_; }
  const uint8_t* digest() const { return digest_; }
  size_t digestLength() const;

 private:
  void check() const;
  void compress();

  int type_ = 0;
  bool finished_ = false;
  std::string hex_;
  uint8_t digest_[64] = {};
  uint32_t h32_[8] = {};
  uint64_t h64_[8] = {};
  uint64_t countLow_ = 0;   // bits
  uint64_t countHigh_ = 0;  // the upper half of the 128-bit count (types 4 and 5)
  uint8_t block_[128] = {};
  size_t used_ = 0;
};

// SHA-256 of |bytes| as 64 lower-case hex digits; empty on failure.
std::string Sha256Hex(const std::string& bytes);

}  // namespace zl::bus
