/*
 * Reports failure with error code 0 and leaves the SID string untouched.
 */
#include "platform/user_identity.h"

namespace zl::platform {

bool CurrentUserSid(std::string*, SidFailure* failure, uint32_t* error) {
  *failure = SidFailure::kOpenToken;
  *error = 0;
  return false;
}

}  // namespace zl::platform
