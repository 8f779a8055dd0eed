// The modal swipe dialog's window: dialog resource 101 of this library ("Swipe finger", a logo,
// the prompt text 1001 and the Cancel button 2), shown modally on the calling thread with the
// thread's active window as owner. What the dialog does lives in its handler; this layer only
// shows the window, changes its texts and ends it.
//
// Windows: a standard dialog (class "#32770") from the module's own resources.
// Linux: a window of the desktop's toolkit (GTK 3, loaded at run time: the library carries no
// dependency on it) when a display can be opened; else a headless stand-in with the same
// contract, so that the dialog's logic still runs (see swipe_window_probe.h for tests).
#pragma once

#include <string>

namespace zl::platform {

using SwipeWindow = void*;

// Item ids: the window's title, the prompt text and the Cancel button.
constexpr int kSwipeTitle = 0;
constexpr int kSwipePrompt = 1001;
constexpr int kSwipeCancel = 2;

// Called on the dialog's thread.
class SwipeWindowHandler {
 public:
  virtual void OnInit(SwipeWindow window) = 0;
  virtual void OnCancel(SwipeWindow window) = 0;  // the Cancel button (or Escape)
  virtual void OnClose(SwipeWindow window) = 0;   // the close box, the system menu's Close, Alt+F4
  virtual void OnWake(SwipeWindow window) = 0;    // after WakeSwipeWindow
  virtual void OnDestroy() = 0;                   // the window is going away

 protected:
  ~SwipeWindowHandler() = default;
};

// Whether a real window can be shown (Windows: always; Linux: a display and the toolkit). Without
// one, only the headless stand-in runs, which nobody on screen can end.
bool SwipeWindowCanShow();

// Shows the dialog and returns the code it was ended with; -1 when it could not be created.
int ShowSwipeWindow(SwipeWindowHandler* handler);

// Dialog thread only.
void SetSwipeWindowText(SwipeWindow window, int item, const std::u16string& text);
void EndSwipeWindow(SwipeWindow window, int code);

// Any thread: has the handler's OnWake run on the dialog's thread.
void WakeSwipeWindow(SwipeWindow window);

}  // namespace zl::platform
