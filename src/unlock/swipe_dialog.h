// The modal swipe dialog of the fingerprint adapters and its process-wide closed flag, which
// ties the dialog, the adapter and the adapter's worker together: whichever finishes first sets
// it and so ends the others.
#pragma once

#include <mutex>
#include <string>

#include "platform/swipe_window.h"

namespace zl::unlock {

// swipe_dialog_closed: set whenever the dialog has been or must be ended; cleared by an
// adapter just before it shows the dialog.
bool swipe_dialog_is_closed();
void set_swipe_dialog_closed();
void clear_swipe_dialog_closed();
// Waits up to |ms| milliseconds, or less when the flag gets set meanwhile.
void wait_while_swipe_dialog_open(int ms);

class CValidity : private platform::SwipeWindowHandler {
 public:
  // The three texts stay owned by the caller and must outlive the dialog; null or empty keeps
  // the resource's text.
  CValidity(const std::u16string* title, const std::u16string* prompt, const std::u16string* cancelCaption);
  CValidity(const CValidity&) = delete;
  CValidity& operator=(const CValidity&) = delete;
  ~CValidity() = default;

  // Shows the dialog modally on the calling thread. Returns 2 after Cancel, 0 after Close or
  // an end asked for by a worker or the closed flag; -1 when it could not be created.
  int DoModal();

  // From a worker thread: the prompt text shows |text|; the dialog ends with code 0. Both take
  // effect on the dialog's thread; an end asked for before the dialog appears is seen through
  // the closed flag, which the worker sets first.
  void SetPrompt(const std::u16string& text);
  void EndFromWorker();

 private:
  void OnInit(platform::SwipeWindow window) override;
  void OnCancel(platform::SwipeWindow window) override;
  void OnClose(platform::SwipeWindow window) override;
  void OnWake(platform::SwipeWindow window) override;
  void OnDestroy() override;
  void Wake();

  const std::u16string* title_;
  const std::u16string* prompt_;
  const std::u16string* cancelCaption_;

  // Guards what the worker hands over and the window it goes to.
  std::mutex handoverLock_;
  platform::SwipeWindow window_ = nullptr;
  std::u16string pendingPrompt_;
  bool promptPending_ = false;
  bool endRequested_ = false;
};

}  // namespace zl::unlock
