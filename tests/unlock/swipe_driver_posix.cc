/*
 * Reads and presses the shown swipe dialog through the platform's probe functions. Nothing is
 * cached, so each call sees the dialog as it is at that moment. The two waits repeat such a read
 * through Poll until it gives what they want or the time is up.
 */
#include <chrono>
#include <thread>

#include "platform/swipe_window_probe.h"
#include "swipe_driver.h"

namespace zl::test {
namespace {

template <class F>
bool Poll(int timeoutMs, F done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is tested before the clock, so one that already holds succeeds even with a
  // time-out of 0.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

bool SwipeDialogShown() {
  std::u16string t;
  return platform::ShownSwipeText(0, &t);
}

bool WaitForSwipeDialog(int timeoutMs) {
  return Poll(timeoutMs, [] { return SwipeDialogShown(); });
}

std::u16string SwipeText(int item) {
  std::u16string t;
  platform::ShownSwipeText(item, &t);
  return t;
}

bool WaitForSwipeText(int item, const std::u16string& text, int timeoutMs) {
  return Poll(timeoutMs, [&] { return SwipeText(item) == text; });
}

bool PressSwipeCancel() { return platform::PressShownSwipeCancel(); }
bool PressSwipeClose() { return platform::PressShownSwipeClose(); }
// The real window only; saved as PNG whatever the name says.
bool CaptureSwipeDialog(const std::string& path) { return platform::SaveShownSwipeScreen(path); }

}  // namespace zl::test
