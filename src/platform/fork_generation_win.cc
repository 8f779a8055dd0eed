#include "platform/fork_generation.h"

namespace zl::platform {

// Windows processes do not fork: nothing is ever copied into a child.
uint64_t ForkGeneration() { return 0; }

}  // namespace zl::platform
