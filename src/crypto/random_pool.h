// RandomPool: the process-wide source of the random integers that make IVs. It holds 1000
// values drawn from the operating system's CSPRNG and refills itself when they are used up.
// There is no weaker fallback: when the OS source fails, nextRandom fails and so does the
// operation that asked. A child made by fork() never uses the values it inherited: the pool
// notices the new process and refills, so parent and child never share an IV.
#pragma once

#include <cstdint>
#include <mutex>

namespace zl::crypto {

class RandomPool {
 public:
  static constexpr int kSize = 1000;

  RandomPool() = default;
  RandomPool(const RandomPool&) = delete;
  RandomPool& operator=(const RandomPool&) = delete;

  // Next stores the next non-negative value (the most negative integer comes back unchanged)
  // in |*value| and returns true; it returns false, leaving the pool empty, when the OS source
  // failed, so the next call tries it again.
  bool Next(int32_t* value);

 private:
  std::mutex lock_;  // guards values_ and next_: take and refill are one step
  int32_t values_[kSize] = {};
  int next_ = kSize;         // kSize means empty
  uint64_t generation_ = 0;  // the process's fork generation when values_ was filled
};

// The process-wide pool.
RandomPool& GlobalRandomPool();

// nextRandom takes the next value of the process-wide pool; false when the OS source failed.
bool nextRandom(int32_t* value);

// RandomIv fills |n| bytes with the low 8 bits of successive nextRandom values. It returns
// false (and zeros |out|) when the OS source failed.
bool RandomIv(unsigned char* out, int n);

}  // namespace zl::crypto
