/*
 * Copies the binary SID out of the process token's user record and closes the token whether or not
 * the query worked.
 */
#include <windows.h>

#include "platform/user_identity.h"

namespace zl::platform {

bool CurrentUserSid(std::string* sid, SidFailure* failure, uint32_t* error) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &token)) {
    *failure = SidFailure::kOpenToken;
    *error = GetLastError();
    return false;
  }
  // The token's user and a SID of the largest size (68 bytes).
  alignas(TOKEN_USER) BYTE buffer[88] = {};
  DWORD needed = 0;
  // In a 64-bit process TOKEN_USER takes 16 bytes, and 16 + 68 = 84 fits the buffer.
  BOOL ok = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &needed);
  // Taken before CloseHandle, which may change the last error.
  DWORD code = GetLastError();
  CloseHandle(token);
  if (!ok) {
    *failure = SidFailure::kQueryToken;
    *error = code;
    return false;
  }
  // Points into |buffer|, so the bytes are copied out before returning.
  PSID user = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  sid->assign(static_cast<const char*>(user), GetLengthSid(user));
  *failure = SidFailure::kNone;
  return true;
}

}  // namespace zl::platform
