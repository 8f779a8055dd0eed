// Desktop services: resources, the toolbar hooks, idle time, starting the desktop application and
// opening files. Windows runs them against the product's files' stand-ins (a resource library made
// by windres, a toolbar library and a desktop application that record what they are given);
// Linux against its own mapping (settings file, xdg-open, the X screen-saver extension).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/codecs.h"
#include "host/zephlock.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/user_env.h"
#include "zlxpcom.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace zl::test {
namespace {

using host::ServiceCore;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Take(char* p) {
  EXPECT_NE(p, nullptr);
  if (!p) return "<NULL>";
  std::string s(p);
  zl_free(p);
  return s;
}

// Waits (polling, generous deadline) until |path| holds a line; returns the content.
std::string WaitForFile(const std::string& path) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string s = ReadFile(path);
    if (s.find('\n') != std::string::npos) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::string();
}

struct Method {
  host::nsCStringContainer out;
  Method() { host::NS_CStringContainerInit(out); }
  ~Method() { host::NS_CStringContainerFinish(out); }
  std::string text() const { return host::ReadHostString(out); }
};

std::string ToolbarImages(int arg, const char* tag) {
  Method m;
  EXPECT_EQ(ServiceCore.zephlock::GetAdditionalToolbarImages(arg, tag, m.out), host::NS_OK);
  return m.text();
}

int ShowSearch(int arg, const char* tag) {
  int32_t ret = 0;
  ServiceCore.zephlock::ZLShowZephlockSearch(arg, tag, &ret);
  return ret;
}

int SearchCoordinates(int arg, const char* tag, int x, int y, int w, int h) {
  int32_t ret = 0;
  ServiceCore.zephlock::ZLSearchCoordinates(arg, tag, x, y, w, h, &ret);
  return ret;
}

class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    UsePrivateHome(home_.path());
    SetInstallFolder("Software\\Zephlock", "");
    SetInstallFolder("Software\\Kelvane\\Identity", "");
  }
  void TearDown() override {
    SetInstallFolder("Software\\Zephlock", "");
    SetInstallFolder("Software\\Kelvane\\Identity", "");
  }
  TempDir home_;
};

TEST_F(Desktop, ToolbarNotReachable) {
  TempDir empty;
  for (const std::string& folder : {std::string(), empty.path()}) {
    SetInstallFolder("Software\\Kelvane\\Identity", folder);
    EXPECT_EQ(ToolbarImages(2, nullptr), "");
    EXPECT_EQ(ServiceCore.zephlock::AdditionalToolbarImagesClick(2), 0u);
    EXPECT_EQ(ShowSearch(2, "en-US"), -1);
    EXPECT_EQ(SearchCoordinates(2, nullptr, 1, 2, 3, 4), -1);
    EXPECT_EQ(Take(zl_GetAdditionalToolbarImages(2, nullptr)), "");
    EXPECT_EQ(zl_ZLShowZephlockSearch(2, nullptr), -1);
    EXPECT_EQ(zl_ZLSearchCoordinates(2, nullptr, 1, 2, 3, 4), -1);
    EXPECT_EQ(zl_AdditionalToolbarImagesClick(2), 0);
  }
}

TEST_F(Desktop, LaunchImporterNeedsTheRecordedApplication) {
  TempDir empty;
  EXPECT_FALSE(zl_launch_importer());
  SetInstallFolder("Software\\Zephlock", empty.path());
  EXPECT_FALSE(zl_launch_importer());
  std::string log = home_.Join("zephlock.log");
  SetEnv("ZL_ZEPHLOCK_LOG", log);
  SetInstallFolder("Software\\Zephlock", BinDir() + PathSep() + "zephlock_double");
  EXPECT_TRUE(zl_launch_importer());
  EXPECT_EQ(WaitForFile(log), "argc=2 [-s]\n");
}

TEST_F(Desktop, IdleTimeGrowsWhileNothingHappens) {
#if !defined(_WIN32)
  if (!std::getenv("DISPLAY")) {
    EXPECT_EQ(zl_ZLGetIdleTimeTicks(), 0);
  }
  // A private X server; it tells us its display number once it is ready.
  ChildProcess xvfb;
  if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(xvfb.Start("/usr/bin/Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"}));
  std::string number;
  ASSERT_TRUE(xvfb.WaitFor("", &number, 60000));
  SetEnv("DISPLAY", ":" + number);
#endif
  int first = zl_ZLGetIdleTimeTicks();
  EXPECT_GE(first, 0);
  auto start = std::chrono::steady_clock::now();
  int later = first;
  while (later < first + 300 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    later = zl_ZLGetIdleTimeTicks();
  }
  EXPECT_GE(later, first + 300);
#if !defined(_WIN32)
  SetEnv("DISPLAY", "");
  EXPECT_EQ(zl_ZLGetIdleTimeTicks(), 0);
  xvfb.Kill();
#endif
}

#if !defined(_WIN32)
// A private X server that tells its display number once it is ready.
bool StartXvfb(ChildProcess* xvfb, std::string* display) {
  std::string number;
  if (!xvfb->Start("/usr/bin/Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"}))
    return false;
  if (!xvfb->WaitFor("", &number, 60000)) return false;
  *display = ":" + number;
  return true;
}

bool XvfbMissing() {
  if (std::filesystem::exists("/usr/bin/Xvfb")) return false;
  const char* ci = std::getenv("CI");
  return !(ci && std::string(ci) == "true");
}

// Asks the probe for the idle time once more; -1 when it gave no answer (it ended).
int ProbeIdle(ChildProcess& probe) {
  std::string line;
  if (!probe.WriteLine("idle") || !probe.WaitFor("idle=", &line, 60000)) return -1;
  return std::stoi(line.substr(5));
}

TEST_F(Desktop, IdleTimeSurvivesTheDisplayGoingAway) {
  if (XvfbMissing()) GTEST_SKIP() << "Xvfb is not installed";
  ChildProcess xvfb;
  std::string display;
  ASSERT_TRUE(StartXvfb(&xvfb, &display));
  SetEnv("DISPLAY", display);
  SetEnv("WAYLAND_DISPLAY", "");
  ChildProcess probe;
  ASSERT_TRUE(probe.Start(ProgramPath("desktop_probe"), {"idle_lines"}));
  SetEnv("DISPLAY", "");
  // The server answers through the probe's connection...
  int first = ProbeIdle(probe);
  EXPECT_GE(first, 0);
  // ...then goes away between two questions: the host process lives on and hears 0.
  xvfb.Kill();
  EXPECT_EQ(ProbeIdle(probe), 0);
  EXPECT_EQ(ProbeIdle(probe), 0);
  EXPECT_EQ(probe.Wait(60000), 0);
}

TEST_F(Desktop, IdleTimeUnderWaylandIsZero) {
  if (XvfbMissing()) GTEST_SKIP() << "Xvfb is not installed";
  ChildProcess xvfb;
  std::string display;
  ASSERT_TRUE(StartXvfb(&xvfb, &display));
  // The same server, seen by a process of an X session and by one of a Wayland session (whose X
  // server never hears of the input meant for other programs).
  struct Case {
    const char* wayland;
    bool zero;
  } cases[] = {{"", false}, {"wayland-zl-test", true}};
  for (const Case& c : cases) {
    SetEnv("DISPLAY", display);
    SetEnv("WAYLAND_DISPLAY", c.wayland);
    ChildProcess probe;
    ASSERT_TRUE(probe.Start(ProgramPath("desktop_probe"), {"idle_lines"}));
    SetEnv("DISPLAY", "");
    SetEnv("WAYLAND_DISPLAY", "");
    int a = ProbeIdle(probe);
    // Nobody touches a fresh virtual server: the X answer only grows from its start.
    int b = -1;
    for (int i = 0; i < 3000 && (b = ProbeIdle(probe)) <= a && b > 0; ++i) {
    }
    if (c.zero) {
      EXPECT_EQ(a, 0) << c.wayland;
      EXPECT_EQ(b, 0) << c.wayland;
    } else {
      EXPECT_GT(b, a) << "an X session's idle time grows";
    }
    EXPECT_EQ(probe.Wait(60000), 0);
  }
  xvfb.Kill();
}
#endif

#if defined(_WIN32)

std::string Png(const std::string& name) {
  return crypto::base64Encode(ReadFile(SourceDir() + "/tests/doubles/" + name));
}

// Closes the message box this process shows, once its text is |expected|; reports what it saw.
class BoxDismisser {
 public:
  explicit BoxDismisser(std::wstring expected) : expected_(std::move(expected)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~BoxDismisser() {
    stop_ = true;
    thread_.join();
  }
  bool seen() const { return seen_; }

 private:
  static BOOL CALLBACK Child(HWND h, LPARAM p) {
    auto* self = reinterpret_cast<BoxDismisser*>(p);
    wchar_t text[2048] = {};
    GetWindowTextW(h, text, 2048);
    if (self->expected_ == text) self->match_ = true;
    return TRUE;
  }
  static BOOL CALLBACK Top(HWND h, LPARAM p) {
    auto* self = reinterpret_cast<BoxDismisser*>(p);
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    wchar_t cls[64] = {};
    GetClassNameW(h, cls, 64);
    if (pid != GetCurrentProcessId() || std::wstring(cls) != L"#32770") return TRUE;
    self->match_ = false;
    EnumChildWindows(h, Child, p);
    if (!self->match_) return TRUE;  // not filled in yet
    self->seen_ = true;
    PostMessageW(h, WM_COMMAND, IDOK, 0);
    return FALSE;
  }
  void Run() {
    while (!stop_) {
      EnumWindows(Top, reinterpret_cast<LPARAM>(this));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::wstring expected_;
  std::thread thread_;
  std::atomic<bool> stop_{false}, seen_{false}, match_{false};
};

TEST_F(Desktop, ResourcesMissingThenFound) {
  // Missing: the box names the current folder, the status is 1 and the output stays empty.
  // Without a display (Wine without an X server) no box is shown at all; the desktop_box entry
  // runs this under a private X server, where the box must appear and block until closed.
  bool display = std::getenv("ZL_TEST_EXPECT_BOX") != nullptr;
  wchar_t cwd[1024] = {};
  GetCurrentDirectoryW(1024, cwd);
  for (int image = 0; image < 2; ++image) {
    BoxDismisser dismisser(cwd);
    Method m;
    if (image) {
      EXPECT_EQ(ServiceCore.zephlock::GetImageResource(m.out, 10, m.out), 1u);
    } else {
      EXPECT_EQ(ServiceCore.zephlock::GetStringResource(m.out, 1, m.out), 1u);
    }
    EXPECT_EQ(m.text(), "");
    EXPECT_EQ(dismisser.seen(), display);
  }
  if (!display) {
    EXPECT_EQ(Take(zl_GetImageResource("en-US", 10)), "");  // through the export: an empty string
  }
  // Found in a folder the process added to the library search.
  std::string bin = BinDir();
  std::wstring dir(bin.begin(), bin.end());
  DLL_DIRECTORY_COOKIE added = AddDllDirectory((dir + L"\\uistrings_double").c_str());
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(Take(zl_GetStringResource("en-US", 1)), "Log in");
  EXPECT_EQ(Take(zl_GetStringResource("de-DE", 1)), "Log in");  // the tag is not used
  EXPECT_EQ(Take(zl_GetStringResource(nullptr, 2)), "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x80\x93 \xE2\x98\x95 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
  std::string longText = Take(zl_GetStringResource("", 3));
  EXPECT_EQ(longText.size(), 999u);
  EXPECT_EQ(longText.substr(0, 12), "012345678901");
  EXPECT_EQ(Take(zl_GetStringResource("", 99)), "");
  EXPECT_EQ(Take(zl_GetImageResource("", 10)), Png("uistrings/red.png"));
  EXPECT_EQ(Take(zl_GetImageResource("", 11 + 0x30000)), Png("uistrings/green.png"));  // low 16 bits
  EXPECT_EQ(Take(zl_GetImageResource("", 12)), "");
  RemoveDllDirectory(added);
}

TEST_F(Desktop, ToolbarHooks) {
  std::string log = home_.Join("stripx.log");
  SetEnv("ZL_STRIPX_LOG", log);
  SetInstallFolder("Software\\Kelvane\\Identity", BinDir() + "\\stripx_double");
  EXPECT_EQ(ToolbarImages(0, "en-US"), "");
  std::string item0 = Png("stripx/item0.png"), item1 = Png("stripx/item1.png"), hover = Png("stripx/hover.png");
  EXPECT_EQ(ToolbarImages(2, nullptr), item0 + ",,," + item1 + ",,");
  EXPECT_EQ(ToolbarImages(3, ""), item0 + "," + hover + ",");
  EXPECT_EQ(ReadFile(log),
            "ZLGetResourceID 0 [en-US] 0 0\n"
            "ZLGetResourceID 2 [en-US] 0 0\nZLGetResourceID 2 [en-US] 0 1\nZLGetResourceID 2 [en-US] 0 2\n"
            "ZLGetResourceID 2 [en-US] 1 0\nZLGetResourceID 2 [en-US] 1 1\nZLGetResourceID 2 [en-US] 1 2\n"
            "ZLGetResourceID 2 [en-US] 2 0\n"
            "ZLGetResourceID 3 [] 0 0\nZLGetResourceID 3 [] 0 1\nZLGetResourceID 3 [] 0 2\n"
            "ZLGetResourceID 3 [] 1 0\n");
  std::remove(log.c_str());
  EXPECT_EQ(ShowSearch(4, nullptr), 77);
  EXPECT_EQ(ShowSearch(4, ""), 77);
  EXPECT_EQ(SearchCoordinates(5, "fr-FR", 10, 20, 30, 40), 78);
  EXPECT_EQ(ServiceCore.zephlock::AdditionalToolbarImagesClick(6), 1006u);
  EXPECT_EQ(zl_AdditionalToolbarImagesClick(7), 1007);
  EXPECT_EQ(zl_ZLSearchCoordinates(8, "de-DE", -5, -5, 5, 5), 78);
  EXPECT_EQ(ReadFile(log),
            "ZLShowZephlockSearch 4 [en-US]\nZLShowZephlockSearch 4 []\n"
            "ZLSearchCoordinates 5 [fr-FR] {10, 20, 40, 60}\nZLClickFF 6\nZLClickFF 7\n"
            "ZLSearchCoordinates 8 [de-DE] {-5, -5, 0, 0}\n");
}

TEST_F(Desktop, RunFileHandsTheUtf8PathToTheShell) {
  TempDir dir;
  std::filesystem::path folder = std::filesystem::u8path(dir.path() + "\\Gr\xC3\xBC\xC3\x9F" "e");
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(BinDir() + "\\zephlock_double\\zephlock.exe", folder / "zephlock.exe");
  std::string log = home_.Join("run.log");
  SetEnv("ZL_ZEPHLOCK_LOG", log);
  zl_run_file((folder / "zephlock.exe").u8string().c_str());
  EXPECT_EQ(WaitForFile(log), "argc=1\n");
  zl_run_file(nullptr);
  zl_run_file("");
}

#else

TEST_F(Desktop, ResourcesAnswerTheirFailureValues) {
  Method m;
  EXPECT_EQ(ServiceCore.zephlock::GetStringResource(m.out, 1, m.out), 1u);
  EXPECT_EQ(ServiceCore.zephlock::GetImageResource(m.out, 10, m.out), 1u);
  EXPECT_EQ(Take(zl_GetStringResource("en-US", 1)), "");
  EXPECT_EQ(Take(zl_GetImageResource(nullptr, 10)), "");
}

// xdg-open receives the path as one argument, never through a shell.
TEST_F(Desktop, RunFileGoesToXdgOpenAsOneArgument) {
  TempDir bin;
  std::string log = home_.Join("xdg.log");
  {
    std::ofstream script(bin.Join("xdg-open"));
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> \"" << log << "\"; done\necho >> \"" << log << "\"\n";
  }
  std::filesystem::permissions(bin.Join("xdg-open"), std::filesystem::perms::owner_all);
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  SetEnv("PATH", bin.path() + ":" + path);
  zl_run_file("/tmp/a file; touch /tmp/zl-should-not-exist $(id)");
  EXPECT_EQ(WaitForFile(log), "[/tmp/a file; touch /tmp/zl-should-not-exist $(id)]\n");
  std::remove(log.c_str());
  zl_run_file("-h");
  EXPECT_EQ(WaitForFile(log), "[./-h]\n");
  zl_run_file(nullptr);
  SetEnv("PATH", path);
  EXPECT_FALSE(std::filesystem::exists("/tmp/zl-should-not-exist"));
}

#endif

}  // namespace
}  // namespace zl::test
