/*
 * Shows the modal swipe window and carries requests from worker threads to the thread that owns
 * it. A worker leaves a prompt or an end request under handoverLock_ and calls Wake; OnWake then
 * applies it on the window's thread. Apart from the object, one process-wide flag with a condition
 * variable tells the other parties that the dialog is over.
 */
#include "unlock/swipe_dialog.h"

#include <atomic>
#include <chrono>
#include <condition_variable>

#include "unlock/winbio.h"

namespace zl::unlock {
namespace {

// A byte shared by the dialog's thread and the worker: atomic, so that each sees the other's
// setting in order.
std::atomic<bool> g_closed{false};
std::mutex g_closedLock;
std::condition_variable g_closedChanged;

bool NonEmpty(const std::u16string* s) { return s && !s->empty(); }

}  // namespace

bool swipe_dialog_is_closed() { return g_closed.load(); }

void set_swipe_dialog_closed() {
  {
    // Set under the lock so that a waiter which has just found the flag clear cannot miss the
    // notification before it goes to sleep.
    std::lock_guard<std::mutex> l(g_closedLock);
    g_closed.store(true);
  }
  g_closedChanged.notify_all();
}

void clear_swipe_dialog_closed() {
  std::lock_guard<std::mutex> l(g_closedLock);
  g_closed.store(false);
}

void wait_while_swipe_dialog_open(int ms) {
  std::unique_lock<std::mutex> l(g_closedLock);
  g_closedChanged.wait_for(l, std::chrono::milliseconds(ms), [] { return g_closed.load(); });
}

CValidity::CValidity(const std::u16string* title, const std::u16string* prompt, const std::u16string* cancelCaption)
    : title_(title), prompt_(prompt), cancelCaption_(cancelCaption) {}

int CValidity::DoModal() { return platform::ShowSwipeWindow(this); }

void CValidity::OnInit(platform::SwipeWindow window) {
  // Published before the flag is looked at: a worker that sets the flag afterwards finds the
  // window and ends it, one that set it before is seen here.
  {
    std::lock_guard<std::mutex> l(handoverLock_);
    window_ = window;
  }
  if (swipe_dialog_is_closed()) {
    platform::EndSwipeWindow(window, 0);
    return;
  }
  if (NonEmpty(title_)) platform::SetSwipeWindowText(window, platform::kSwipeTitle, *title_);
  if (NonEmpty(prompt_)) platform::SetSwipeWindowText(window, platform::kSwipePrompt, *prompt_);
  if (NonEmpty(cancelCaption_)) platform::SetSwipeWindowText(window, platform::kSwipeCancel, *cancelCaption_);
  if (swipe_dialog_is_closed()) {
    platform::EndSwipeWindow(window, 0);
    return;
  }
  // Applies what a worker handed over before the window existed, when Wake had no window to wake.
  OnWake(window);
}

void CValidity::OnCancel(platform::SwipeWindow window) {
  set_swipe_dialog_closed();
  platform::EndSwipeWindow(window, 2);
  winbio_close_session();
}

void CValidity::OnClose(platform::SwipeWindow window) {
  set_swipe_dialog_closed();
  platform::EndSwipeWindow(window, 0);
  winbio_close_session();
}

void CValidity::OnWake(platform::SwipeWindow window) {
  std::u16string prompt;
  bool setPrompt, end;
  {
    std::lock_guard<std::mutex> l(handoverLock_);
    setPrompt = promptPending_;
    end = endRequested_;
    // Takes the text and leaves the lock before touching the window: handoverLock_ is not
    // recursive, and OnDestroy needs it too.
    prompt.swap(pendingPrompt_);
    promptPending_ = false;
  }
  if (setPrompt) platform::SetSwipeWindowText(window, platform::kSwipePrompt, prompt);
  if (end) platform::EndSwipeWindow(window, 0);
}

void CValidity::OnDestroy() {
  std::lock_guard<std::mutex> l(handoverLock_);
  window_ = nullptr;
}

void CValidity::Wake() {
  // Held across the call so that OnDestroy cannot clear the window between the test and its use.
  // Callers must have released the lock first.
  std::lock_guard<std::mutex> l(handoverLock_);
  if (window_) platform::WakeSwipeWindow(window_);
}

void CValidity::SetPrompt(const std::u16string& text) {
  {
    std::lock_guard<std::mutex> l(handoverLock_);
    // Just the latest text is kept; two calls before one wake show the second.
    pendingPrompt_ = text;
    promptPending_ = true;
  }
  Wake();
}

void CValidity::EndFromWorker() {
  {
    std::lock_guard<std::mutex> l(handoverLock_);
    endRequested_ = true;
  }
  Wake();
}

}  // namespace zl::unlock
