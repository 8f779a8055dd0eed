#include "base/secure_wipe.h"

namespace zl::base {

void WipeBytes(void* p, size_t n) {
  if (!p || n == 0) return;
  volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
  while (n--) *v++ = 0;
}

}  // namespace zl::base
