/*
 * Subtracts the last input's tick from the current one; unsigned wrap makes 5 - 0xFFFFFFFB come to
 * 10.
 */
#include "platform/idle_time.h"

#include <windows.h>

namespace zl::platform {

uint32_t MillisecondsSinceLastInput() {
  LASTINPUTINFO info{};
  info.cbSize = sizeof info;  // 8
  if (!GetLastInputInfo(&info)) return 0;
  return static_cast<uint32_t>(GetTickCount() - info.dwTime);
}

}  // namespace zl::platform
