// The per-call random pool of the xCrypto and RSA operations: the cryptography library's
// self-seeding pool with 32 more bytes from the operating system's generator mixed in.
#pragma once

#include <cryptopp/osrng.h>

namespace zl::crypto {

class SeededPool : public CryptoPP::AutoSeededRandomPool {
 public:
  SeededPool();
  // False when the extra OS bytes could not be drawn; callers then fail instead of going on
  // with a weaker pool.
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

}  // namespace zl::crypto
