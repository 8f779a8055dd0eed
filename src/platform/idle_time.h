// How long the user has left the keyboard and pointer alone.
//
// Windows: GetTickCount() minus the time of the last input event (GetLastInputInfo), modulo 2^32
// so it stays right across the tick counter's wrap.
// Linux: the X server's screen-saver extension (libxcb and libxcb-screensaver loaded at run
// time) on the display named by DISPLAY, through one connection kept for the process; a server
// that goes away costs that connection, never the process. Without a display or the extension,
// and in a Wayland session (WAYLAND_DISPLAY set: no client sees the user's input there), the
// answer is 0.
#pragma once

#include <cstdint>

namespace zl::platform {

// Milliseconds since the user's last input; 0 when the system cannot tell.
uint32_t MillisecondsSinceLastInput();

}  // namespace zl::platform
