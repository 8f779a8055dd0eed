// The swipe dialog's contract: its texts, hints from a worker, Cancel, Close and the closed flag.
// Windows: the real dialog from the library's resources (under Wine with a virtual display);
// Linux: the headless stand-in.
#include "unlock/swipe_dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "swipe_driver.h"

namespace zl::unlock {
namespace {

constexpr int kWait = 20000;

// Shows |dialog| on a thread of its own, as the adapters' callers do, and gives its end code.
std::future<int> Show(CValidity* dialog) {
  return std::async(std::launch::async, [dialog] { return dialog->DoModal(); });
}

int Result(std::future<int>& f) {
  if (f.wait_for(std::chrono::milliseconds(kWait)) != std::future_status::ready) return -100;
  return f.get();
}

TEST(SwipeDialog, EmptyTextsKeepTheBuiltInOnesAndCancelGivesTwo) {
  std::u16string none;
  CValidity dialog(&none, nullptr, &none);
  clear_swipe_dialog_closed();
  auto shown = Show(&dialog);
  ASSERT_TRUE(test::WaitForSwipeDialog(kWait));
  EXPECT_EQ(test::SwipeText(0), u"Swipe finger");
  EXPECT_EQ(test::SwipeText(1001), u"Swipe your finger on the fingerprint sensor");
  EXPECT_EQ(test::SwipeText(2), u"Cancel");
  EXPECT_FALSE(swipe_dialog_is_closed());
  ASSERT_TRUE(test::PressSwipeCancel());
  EXPECT_EQ(Result(shown), 2);
  EXPECT_TRUE(swipe_dialog_is_closed());
  EXPECT_FALSE(test::SwipeDialogShown());
}

TEST(SwipeDialog, HintReplacesThePromptAndCloseGivesZero) {
  std::u16string title = u"Unlock Zephlock", prompt = u"Touch the sensor to open your vault", caption = u"Not now";
  CValidity dialog(&title, &prompt, &caption);
  clear_swipe_dialog_closed();
  auto shown = Show(&dialog);
  ASSERT_TRUE(test::WaitForSwipeDialog(kWait));
  EXPECT_TRUE(test::WaitForSwipeText(0, title, kWait));
  EXPECT_TRUE(test::WaitForSwipeText(1001, prompt, kWait));
  EXPECT_TRUE(test::WaitForSwipeText(2, caption, kWait));
  if (const char* shot = std::getenv("ZL_SWIPE_SCREENSHOT")) {
    EXPECT_TRUE(test::CaptureSwipeDialog(shot));
  }
  std::thread worker([&] { dialog.SetPrompt(u"Too high, swipe lower."); });
  worker.join();
  EXPECT_TRUE(test::WaitForSwipeText(1001, u"Too high, swipe lower.", kWait));
  EXPECT_EQ(test::SwipeText(0), title);
  ASSERT_TRUE(test::PressSwipeClose());
  EXPECT_EQ(Result(shown), 0);
  EXPECT_TRUE(swipe_dialog_is_closed());
}

TEST(SwipeDialog, WorkerEndsItWhileShown) {
  CValidity dialog(nullptr, nullptr, nullptr);
  clear_swipe_dialog_closed();
  auto shown = Show(&dialog);
  ASSERT_TRUE(test::WaitForSwipeDialog(kWait));
  std::thread worker([&] {
    set_swipe_dialog_closed();
    dialog.EndFromWorker();
  });
  worker.join();
  EXPECT_EQ(Result(shown), 0);
  EXPECT_FALSE(test::SwipeDialogShown());
}

TEST(SwipeDialog, WorkerThatFinishedFirstEndsItAtInitialisation) {
  CValidity dialog(nullptr, nullptr, nullptr);
  clear_swipe_dialog_closed();
  // The worker is done before the dialog is created: the flag alone ends it.
  set_swipe_dialog_closed();
  dialog.EndFromWorker();
  auto shown = Show(&dialog);
  EXPECT_EQ(Result(shown), 0);
  EXPECT_TRUE(swipe_dialog_is_closed());
  EXPECT_FALSE(test::SwipeDialogShown());
}

TEST(SwipeDialog, PauseEndsWhenTheDialogCloses) {
  clear_swipe_dialog_closed();
  std::promise<void> waiting;
  auto paused = std::async(std::launch::async, [&] {
    waiting.set_value();
    wait_while_swipe_dialog_open(600000);
  });
  waiting.get_future().wait();
  set_swipe_dialog_closed();
  EXPECT_EQ(paused.wait_for(std::chrono::milliseconds(kWait)), std::future_status::ready);
}

}  // namespace
}  // namespace zl::unlock
