// A message the user must acknowledge, shown on the calling thread.
//
// Windows: a system message box with no owner window and the system's own caption. It is left
// out where no user can see it (a window station without a display: a service session), and it
// closes by itself after kMessageTimeoutMs, so it never holds a thread forever.
// Linux: nothing is shown.
#pragma once

#include <string>

namespace zl::platform {

constexpr unsigned kMessageTimeoutMs = 120000;

// Shows |text| with an OK button and returns when it is dismissed (or timed out).
void ShowBlockingMessage(const std::u16string& text);

// The process's current folder (at most 1024 UTF-16 units); empty when unknown.
std::u16string CurrentFolder();

}  // namespace zl::platform
