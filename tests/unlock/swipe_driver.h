// The swipe dialog as a user meets it: waits for it to show, reads what it says, presses its
// buttons. Windows: the real dialog window of this process. Linux: the toolkit's window when a
// display is given, else the headless stand-in.
#pragma once

#include <string>

namespace zl::test {

// Waits (polling, up to |timeoutMs|) until a swipe dialog is shown. False on time-out.
bool WaitForSwipeDialog(int timeoutMs);
// Waits until the dialog's item |item| (0: title) reads |text|. False on time-out.
bool WaitForSwipeText(int item, const std::u16string& text, int timeoutMs);
// The current text of item |item|; empty when no dialog is shown.
std::u16string SwipeText(int item);
// Whether a swipe dialog is shown now.
bool SwipeDialogShown();
// The user's Cancel button, and the close box (the system menu's Close).
bool PressSwipeCancel();
bool PressSwipeClose();
// Saves a picture of the dialog as a BMP file; false where there is no screen.
bool CaptureSwipeDialog(const std::string& path);

}  // namespace zl::test
