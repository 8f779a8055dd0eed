#include "base/secure_wipe.h"

#include <cstring>

namespace zl::base {

void WipeBytes(void* p, size_t n) {
  if (!p || n == 0) return;
  std::memset(p, 0, n);
  // The barrier claims to read the memory, so the compiler cannot drop the memset as a dead
  // store (a volatile byte loop would do the same at a byte per cycle).
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

}  // namespace zl::base
