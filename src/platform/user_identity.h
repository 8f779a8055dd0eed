// The security identifier (SID) of the user the current process runs as.
// Windows: the process token's user. Linux has no SIDs: always false.
#pragma once

#include <cstdint>
#include <string>

namespace zl::platform {

enum class SidFailure { kNone, kOpenToken, kQueryToken };

// CurrentUserSid stores the SID's bytes in |*sid| and returns true. On failure |*failure| says
// which step failed and |*error| holds the system's error code.
bool CurrentUserSid(std::string* sid, SidFailure* failure, uint32_t* error);

}  // namespace zl::platform
