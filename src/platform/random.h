// Random bytes from the operating system's CSPRNG.
#pragma once

#include <cstddef>

namespace zl::platform {

// Fills |n| bytes at |out| from the OS generator. Returns false when the OS source failed;
// callers must then fail rather than fall back to anything weaker.
bool RandomBytes(void* out, size_t n);

}  // namespace zl::platform
