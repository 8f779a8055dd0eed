// The Linux swipe dialog as a real window of the desktop's toolkit, on a virtual display: what a
// user reads on it (taken back from the toolkit's widgets), the logo, a real mouse click on its
// Cancel button (xdotool) and a screenshot kept as a test artefact.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "platform/swipe_window.h"
#include "platform/swipe_window_probe.h"
#include "swipe_driver.h"
#include "unlock/swipe_dialog.h"

namespace zl::unlock {
namespace {

constexpr int kWait = 20000;

bool HaveTool(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A package the test needs: missing under CI is a failure, elsewhere the test is skipped.
#define REQUIRE_TOOL(tool)                                                        \
  do {                                                                            \
    if (!HaveTool(tool)) {                                                        \
      const char* ci = std::getenv("CI");                                         \
      if (ci && std::string(ci) == "true") FAIL() << tool << " is not installed"; \
      GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)"; \
    }                                                                             \
  } while (0)

class SwipeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("ZL_SWIPE_EXPECT_WINDOW")) GTEST_SKIP() << "runs on a display only";
    // Under a display the window must come up: a missing toolkit is a failure, not a skip.
    ASSERT_TRUE(platform::SwipeWindowCanShow()) << "no toolkit window on DISPLAY=" << std::getenv("DISPLAY");
  }
};

TEST_F(SwipeWindow, ShowsTheCallersTextsAndLogoAndAMouseClickOnCancelGivesTwo) {
  REQUIRE_TOOL("xdotool");
  std::u16string title = u"Unlock Zephlock", prompt = u"Touch the sensor to open your vault", caption = u"Not now";
  CValidity dialog(&title, &prompt, &caption);
  clear_swipe_dialog_closed();
  auto shown = std::async(std::launch::async, [&] { return dialog.DoModal(); });
  ASSERT_TRUE(test::WaitForSwipeDialog(kWait));
  EXPECT_TRUE(test::WaitForSwipeText(0, title, kWait));
  EXPECT_TRUE(test::WaitForSwipeText(1001, prompt, kWait));
  EXPECT_TRUE(test::WaitForSwipeText(2, caption, kWait));
  EXPECT_TRUE(platform::ShownSwipeHasLogo());

  // A worker's hint replaces the prompt on screen.
  std::thread worker([&] { dialog.SetPrompt(u"Too far left, swipe further right."); });
  worker.join();
  EXPECT_TRUE(test::WaitForSwipeText(1001, u"Too far left, swipe further right.", kWait));
  EXPECT_EQ(test::SwipeText(0), title);
  EXPECT_FALSE(swipe_dialog_is_closed());

  if (const char* shot = std::getenv("ZL_SWIPE_SCREENSHOT")) {
    EXPECT_TRUE(platform::SaveShownSwipeScreen(shot)) << shot;
  }

  int x = 0, y = 0;
  ASSERT_TRUE(platform::ShownSwipeCancelPoint(&x, &y));
  std::string click = "xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1";
  ASSERT_EQ(std::system(click.c_str()), 0) << click;
  ASSERT_EQ(shown.wait_for(std::chrono::milliseconds(kWait)), std::future_status::ready);
  EXPECT_EQ(shown.get(), 2);
  EXPECT_TRUE(swipe_dialog_is_closed());
  EXPECT_FALSE(test::SwipeDialogShown());
}

TEST_F(SwipeWindow, EscapeIsCancel) {
  REQUIRE_TOOL("xdotool");
  CValidity dialog(nullptr, nullptr, nullptr);
  clear_swipe_dialog_closed();
  auto shown = std::async(std::launch::async, [&] { return dialog.DoModal(); });
  ASSERT_TRUE(test::WaitForSwipeDialog(kWait));
  // Without a window manager nobody gives the window the keyboard: xdotool does.
  std::string key = "xdotool search --sync --name '^Swipe finger$' windowfocus --sync key Escape";
  ASSERT_EQ(std::system(key.c_str()), 0) << key;
  ASSERT_EQ(shown.wait_for(std::chrono::milliseconds(kWait)), std::future_status::ready);
  EXPECT_EQ(shown.get(), 2);
  EXPECT_TRUE(swipe_dialog_is_closed());
}

TEST_F(SwipeWindow, NotCreatedWhileAnotherThreadRunsTheToolkit) {
  // A host whose own thread owns the toolkit's main context: a window shown here would never be
  // dispatched, so the dialog answers -1 at once instead of waiting for that context.
  void* gtk = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(gtk, nullptr);
  auto acquire = reinterpret_cast<int (*)(void*)>(dlsym(gtk, "g_main_context_acquire"));
  auto release = reinterpret_cast<void (*)(void*)>(dlsym(gtk, "g_main_context_release"));
  ASSERT_TRUE(acquire && release);
  std::promise<void> owned, done;
  std::thread host([&] {
    acquire(nullptr);
    owned.set_value();
    done.get_future().wait();
    release(nullptr);
  });
  owned.get_future().wait();
  CValidity dialog(nullptr, nullptr, nullptr);
  clear_swipe_dialog_closed();
  auto shown = std::async(std::launch::async, [&] { return dialog.DoModal(); });
  bool ended = shown.wait_for(std::chrono::milliseconds(kWait)) == std::future_status::ready;
  done.set_value();
  host.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(shown.get(), -1);
  EXPECT_FALSE(test::SwipeDialogShown());
  dlclose(gtk);
}

}  // namespace
}  // namespace zl::unlock
