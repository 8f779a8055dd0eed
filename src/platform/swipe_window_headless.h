// The Linux stand-in of the swipe dialog, seen from outside: what a user would read on it and
// the buttons a user would press. Only tests use these.
#pragma once

#include <string>

namespace zl::platform {

// True while a swipe dialog is shown; |*text| receives its item's current text.
bool HeadlessSwipeText(int item, std::u16string* text);
// Presses Cancel / the close box of the dialog shown; false when none is shown.
bool HeadlessSwipePressCancel();
bool HeadlessSwipePressClose();

}  // namespace zl::platform
