// SHA-256 (FIPS 180-2) and PBKDF2-HMAC-SHA-256 (RFC 2898) on the CPU's SHA instructions where it
// has them, portable code otherwise; both give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zl::crypto {

constexpr size_t kSha256Length = 32;

// The initial hash value of SHA-256 (a..h) and the 64 round constants (16-byte aligned).
extern const uint32_t kSha256Init[8];
extern const uint32_t kSha256RoundConstants[64];

// Compresses |blocks| 64-byte blocks into |state|.
void Sha256Blocks(uint32_t state[8], const unsigned char* data, size_t blocks);

// One SHA-256 digest over any number of update calls. Wipes its state when it goes away.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t n);
  // Writes the 32-byte digest; the object is then spent.
  void finish(unsigned char digest[kSha256Length]);

 private:
  // PBKDF2 starts its first inner hash from the saved key state.
  friend void Pbkdf2HmacSha256(const unsigned char*, size_t, const unsigned char*, size_t, uint32_t, unsigned char*,
                               size_t);

  uint32_t state_[8];
  unsigned char block_[64];
  size_t used_ = 0;
  uint64_t bytes_ = 0;
};

// PBKDF2 with HMAC-SHA-256: |outLength| bytes from the password, the salt and |iterations|
// (at least 1).
void Pbkdf2HmacSha256(const unsigned char* password, size_t passwordLength, const unsigned char* salt,
                      size_t saltLength, uint32_t iterations, unsigned char* out, size_t outLength);

}  // namespace zl::crypto
