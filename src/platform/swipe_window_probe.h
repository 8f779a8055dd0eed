// The Linux swipe dialog seen from outside, as a user meets it: what it reads (taken back from
// the toolkit's own widgets when a real window is shown), its buttons, where its Cancel button is
// on the screen and a picture of the screen. Only tests use these; each runs its work on the
// dialog's thread and answers false when no dialog is shown.
#pragma once

#include <string>

namespace zl::platform {

// True while a swipe dialog is shown (its texts in place); |*text| receives item |item|'s text.
bool ShownSwipeText(int item, std::u16string* text);
// Presses Cancel / the close box of the dialog shown.
bool PressShownSwipeCancel();
bool PressShownSwipeClose();
// Real window only: whether it shows the logo, and the middle of its Cancel button in screen
// coordinates.
bool ShownSwipeHasLogo();
bool ShownSwipeCancelPoint(int* x, int* y);
// Real window only: saves the whole screen as a PNG file.
bool SaveShownSwipeScreen(const std::string& pngPath);

}  // namespace zl::platform
