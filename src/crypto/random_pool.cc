#include "crypto/random_pool.h"

#include <cstring>

#include "crypto/secure_wipe.h"
#include "platform/fork_generation.h"
#include "platform/random.h"

namespace zl::crypto {

bool RandomPool::Next(int32_t* value) {
  std::lock_guard<std::mutex> hold(lock_);
  const uint64_t generation = platform::ForkGeneration();
  // Values inherited through fork() are the parent's too: drop them and draw afresh.
  if (next_ >= kSize || generation != generation_) {
    if (!platform::RandomBytes(values_, sizeof values_)) {
      WipeBytes(values_, sizeof values_);
      next_ = kSize;
      return false;
    }
    next_ = 0;
    generation_ = generation;
  }
  int32_t v = values_[next_];
  values_[next_] = 0;  // a value is handed out once
  ++next_;
  // Absolute value; the most negative integer has none and stays as it is.
  *value = v == INT32_MIN ? v : (v < 0 ? -v : v);
  return true;
}

// Made on first use (a mutex is not constant-initialisable everywhere) and never destroyed, so
// it is there for any caller at any time, static initialisers and exit handlers included.
RandomPool& GlobalRandomPool() {
  static RandomPool* pool = new RandomPool;
  return *pool;
}

bool nextRandom(int32_t* value) { return GlobalRandomPool().Next(value); }

bool RandomIv(unsigned char* out, int n) {
  for (int i = 0; i < n; ++i) {
    int32_t v = 0;
    if (!nextRandom(&v)) {
      WipeBytes(out, static_cast<size_t>(n));
      return false;
    }
    out[i] = static_cast<unsigned char>(v & 0xff);
  }
  return true;
}

}  // namespace zl::crypto
