/*
 * Shows a message box only when the process's window station is visible, preferring the timed call
 * looked up in user32 at run time and using MessageBoxW when the lookup finds nothing.
 */
#include "platform/message_box.h"

#include <windows.h>

namespace zl::platform {
namespace {

using MessageBoxTimeoutFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT, WORD, DWORD);

bool UserCanSeeWindows() {
  HWINSTA station = GetProcessWindowStation();
  USEROBJECTFLAGS flags{};
  // A station that cannot be queried counts as invisible, so the box is skipped rather than left
  // waiting for a click.
  if (!station || !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) return false;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace

void ShowBlockingMessage(const std::u16string& text) {
  if (!UserCanSeeWindows()) return;
  std::wstring w(text.begin(), text.end());
  // The time-out variant has been in user32 since XP, though it was never declared.
  if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
    auto timed = reinterpret_cast<MessageBoxTimeoutFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxTimeoutW")));
    if (timed) {
      timed(nullptr, w.c_str(), nullptr, MB_OK, 0, kMessageTimeoutMs);
      return;
    }
  }
  MessageBoxW(nullptr, w.c_str(), nullptr, MB_OK);
}

std::u16string CurrentFolder() {
  wchar_t buf[1024] = {};
  DWORD n = GetCurrentDirectoryW(1024, buf);
  // A path that does not fit gives the size needed, terminator included, so it is reported as
  // unknown rather than cut.
  if (n == 0 || n >= 1024) return std::u16string();
  return std::u16string(reinterpret_cast<const char16_t*>(buf), n);
}

}  // namespace zl::platform
