/*
 * Mixes 32 drawn bytes into the pool, records success in ok_ and wipes the buffer either way.
 */
#include "crypto/seeded_pool.h"

#include "crypto/secure_wipe.h"
#include "platform/random.h"

namespace zl::crypto {

SeededPool::SeededPool() {
  unsigned char extra[32];
  ok_ = platform::RandomBytes(extra, sizeof extra);
  if (ok_) IncorporateEntropy(extra, sizeof extra);
  WipeBytes(extra, sizeof extra);
}

}  // namespace zl::crypto
