// Tells process-wide caches that they were copied into a child by fork(), so that parent and
// child never hand out the same secret-bearing values (IVs from the random pool).
#pragma once

#include <cstdint>

namespace zl::platform {

// ForkGeneration returns a number that stays the same within one process and is different in a
// child made by fork() than it was in the parent at the moment of the fork. A cache records it
// when it fills and refills when it no longer matches. Where processes cannot fork it is constant.
uint64_t ForkGeneration();

}  // namespace zl::platform
