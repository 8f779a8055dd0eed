// The sensor adapter's store and verify around the swipe dialog, against the client library's
// double: one child program per setup (the adapter's state lives for the process), each showing
// the dialog of its own process (a real window, so these run with a display; on Linux the
// toolkit's window).
// The user's local application data and sealing key live in the test's own folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "local_app_data.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "vendor_env.h"

namespace zl::test {
namespace {

namespace fs = std::filesystem;

struct SensorRun {
  std::string name;
  std::string script;
  std::vector<std::string> ops;
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<ChildProcess> child;
  std::string Log() { return ReadText(dir->Join("calls.log")); }
};

void Start(SensorRun& r) {
  r.dir = std::make_unique<TempDir>();
  WriteText(r.dir->Join("script.txt"), r.script);
  SetEnv("ZL_TEST_VCS_SCRIPT", r.dir->Join("script.txt"));
  SetEnv("ZL_TEST_VCS_LOG", r.dir->Join("calls.log"));
  r.child = std::make_unique<ChildProcess>();
  ASSERT_TRUE(r.child->Start(ProgramPath("zl_validity_child"), r.ops)) << r.name;
  UnsetEnv("ZL_TEST_VCS_SCRIPT");
  UnsetEnv("ZL_TEST_VCS_LOG");
}

std::string Next(SensorRun& r, const std::string& op) {
  std::string line;
  if (!r.child->WaitFor(op + "=", &line, 180000)) return "no answer";
  return line;
}

bool Has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// Text of |line| after " released=" up to the next " slots=".
std::string Released(const std::string& line) {
  size_t at = line.find(" released=");
  if (at == std::string::npos) return "?";
  at += 10;
  return line.substr(at, line.find(" slots=", at) - at);
}

// Every file below |root| with its content.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(fs::u8path(root), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().lexically_relative(fs::u8path(root)).u8string();
    files[name] = it->is_directory() ? "(folder)" : ReadText(it->path().u8string());
  }
  return files;
}

// The user's local application data points into the test's folder, with an app data folder
// that already holds a stored default login; on Linux the sealing key is made there too, and
// no Secret Service is reached.
class ValidityUnlock : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = home_.Join("data");
    appData_ = (fs::u8path(data_) / "Zephlock").u8string();
    fs::create_directories(fs::u8path(appData_));
    WriteText((fs::u8path(appData_) / ZL_DEFAULT_LOGIN_FILE).u8string(), "an earlier login");
    WriteText((fs::u8path(appData_) / "wifikeys.txt").u8string(), "ssid,key");
    localAppData_ = std::make_unique<ScopedLocalAppData>(data_);
    SetEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home_.Join("no-bus"));
  }
  void TearDown() override {
    UnsetEnv("DBUS_SESSION_BUS_ADDRESS");
    localAppData_.reset();
  }

  TempDir home_;
  std::string data_, appData_;
  std::unique_ptr<ScopedLocalAppData> localAppData_;
};

const std::string kSensor = "sensor A 1 50 100\n";

TEST_F(ValidityUnlock, StoreAndVerifyEndWithTheDialogWritingAndReleasingNothing) {
  // A finger on the sensor changes nothing: no capture belongs to these operations.
  SensorRun r{"store and verify",
              kSensor + "swipe A 300\nuser 41\n",
              {"has_data", "cancel", "store:alice@example.com|pw-1", "close", "verify", "has_data"},
              nullptr,
              nullptr};
  auto before = Snapshot(appData_);
  Start(r);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(Has(Next(r, "has_data"), "has_data=1 status=0 "));

  std::string stored = Next(r, "store");
  EXPECT_TRUE(Has(stored, "store=0 status=0 ")) << stored;
  EXPECT_TRUE(Has(stored, " slots=wiped ")) << stored;
  std::string shown = Next(r, "dialog");
  // The caller's texts; the login sealed to the user as the data to store; an empty result slot.
  EXPECT_TRUE(Has(shown,
                  "dialog=cancel title=Store login prompt=Swipe to store caption=Stop store=1 "
                  "data=alice@example.com|pw-1 result=empty"))
      << shown;

  std::string verified = Next(r, "verify");
  EXPECT_TRUE(Has(verified, "verify=0 status=0 ")) << verified;
  EXPECT_EQ(Released(verified), "") << verified;
  EXPECT_TRUE(Has(verified, " slots=wiped ")) << verified;
  shown = Next(r, "dialog");
  EXPECT_TRUE(Has(shown,
                  "dialog=close title=Swipe finger prompt=Swipe to unlock caption=Cancel store=0 data=- "
                  "result=empty"))
      << shown;

  EXPECT_TRUE(Has(Next(r, "has_data"), "has_data=1 status=0 "));
  r.child->Wait(60000);
  EXPECT_EQ(r.child->CountLines("dialog="), 2u);
  std::string log = r.Log();
  // The sensor database is opened by the two has_data calls only, and never written.
  EXPECT_EQ(Count(log, "vcsDatabaseOpenW"), 2u) << log;
  EXPECT_FALSE(Has(log, "vcsSensorGetFingerprintAsyncW")) << log;
  EXPECT_FALSE(Has(log, "not expected")) << log;
  EXPECT_FALSE(Has(log, "alice")) << log;
  EXPECT_EQ(Snapshot(appData_), before);
}

TEST_F(ValidityUnlock, ResultSlotIsClearedBeforeTheDialogAndWipedAfterIt) {
  // A text sealed for the dialog-less fingerprint files (another entropy).
  SensorRun seal{"seal", "", {"seal:alice"}, nullptr, nullptr};
  Start(seal);
  if (HasFatalFailure()) return;
  std::string sealedLine = Next(seal, "seal");
  seal.child->Wait(60000);
  ASSERT_TRUE(Has(sealedLine, "seal=1 ")) << sealedLine;
  size_t at = sealedLine.find("sealed=") + 7;
  std::string foreign = sealedLine.substr(at, sealedLine.find(' ', at) - at);

  // What a capture step leaves in the slot while the dialog is shown is what comes back.
  struct Case {
    const char* name;
    std::vector<std::string> ops;  // the user's action, then the operation
    const char* released;          // verify's text, or store's result
  };
  const Case cases[] = {
      {"left over from before", {"leave:stale", "close", "verify"}, ""},
      {"sealed login", {"fill_cancel:alice", "verify"}, "alice"},
      {"store, the same login", {"fill_cancel:alice", "store:alice"}, "1"},
      {"store, another login", {"fill_cancel:mallory", "store:alice"}, "0"},
      {"damaged", {"fill_raw_cancel:41424344", "verify"}, ""},
      {"sealed otherwise", {"fill_raw_cancel:" + foreign, "verify"}, ""},
      {"no terminator", {"fill_full_cancel", "verify"}, ""},
  };
  std::vector<std::string> ops;
  for (const Case& c : cases) ops.insert(ops.end(), c.ops.begin(), c.ops.end());
  SensorRun r{"slots", kSensor, ops, nullptr, nullptr};
  Start(r);
  if (HasFatalFailure()) return;
  for (const Case& c : cases) {
    bool store = c.ops.back().rfind("store", 0) == 0;
    std::string line = Next(r, store ? "store" : "verify");
    if (store) {
      EXPECT_TRUE(Has(line, std::string("store=") + c.released + " ")) << c.name << ": " << line;
    } else {
      EXPECT_EQ(Released(line), c.released) << c.name << ": " << line;
    }
    EXPECT_TRUE(Has(line, " slots=wiped ")) << c.name << ": " << line;
    std::string shown = Next(r, "dialog");
    EXPECT_TRUE(Has(shown, " result=empty")) << c.name << ": " << shown;
  }
  r.child->Wait(60000);
  EXPECT_EQ(r.child->CountLines("dialog=unexpected"), 0u);
  EXPECT_FALSE(Has(r.Log(), "not expected")) << r.Log();
}

TEST_F(ValidityUnlock, BadArgumentsAreRefusedBeforeTheDialog) {
  // NULL arguments, an empty login, a login whose sealed text the result slot cannot hold: no
  // dialog. The longest login that fits, and NULL texts to verify, show it.
  SensorRun r{"arguments",
              kSensor,
              {"store_null", "store:", "store_over", "cancel", "store_fit", "close", "verify_null"},
              nullptr,
              nullptr};
  Start(r);
  if (HasFatalFailure()) return;
  for (int i = 0; i < 3; ++i) {
    std::string line = Next(r, "store");
    EXPECT_TRUE(Has(line, "store=0 ")) << line;
    EXPECT_TRUE(Has(line, " slots=wiped ")) << line;
  }
  std::string fit = Next(r, "store");
  EXPECT_TRUE(Has(fit, "store=0 status=0 ")) << fit;
  std::string shown = Next(r, "dialog");
  EXPECT_TRUE(Has(shown, "dialog=cancel ")) << shown;
  std::string length = fit.substr(fit.find("length=") + 7);
  length = length.substr(0, length.find(' '));
  EXPECT_TRUE(Has(shown, " store=1 data=xxxxxxxxxx")) << shown;
  EXPECT_TRUE(Has(shown, "(" + length + ") result=empty")) << shown;

  std::string verified = Next(r, "verify");
  EXPECT_TRUE(Has(verified, "verify=0 ")) << verified;
  EXPECT_EQ(Released(verified), "") << verified;
  shown = Next(r, "dialog");
  EXPECT_TRUE(Has(shown,
                  "dialog=close title=Swipe finger prompt=Swipe your finger on the fingerprint sensor "
                  "caption=Cancel store=0 data=- result=empty"))
      << shown;
  r.child->Wait(60000);
  EXPECT_EQ(r.child->CountLines("dialog="), 2u);
}

TEST_F(ValidityUnlock, NoSensorAnswersWithoutTheDialog) {
  SensorRun r{"no sensor", "", {"cancel", "store:alice", "verify"}, nullptr, nullptr};
  Start(r);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(Has(Next(r, "store"), "store=0 status=1006 "));
  std::string verified = Next(r, "verify");
  EXPECT_TRUE(Has(verified, "verify=0 status=1006 ")) << verified;
  EXPECT_EQ(Released(verified), "") << verified;
  r.child->Wait(60000);
  EXPECT_EQ(r.child->CountLines("dialog="), 0u);
}

#if !defined(_WIN32)
// Linux only: Windows always has a desktop to show the dialog on.
TEST_F(ValidityUnlock, WithoutADisplayStoreAndVerifyFailAtOnce) {
  // No window could be shown, and a stand-in nobody sees would never end: both answer their
  // failure values without a dialog, and nothing is written.
  auto before = Snapshot(appData_);
  const char* display = std::getenv("DISPLAY");
  std::string saved = display ? display : "";
  SetEnv("DISPLAY", "");
  SetEnv("WAYLAND_DISPLAY", "");
  SensorRun r{"no display", kSensor + "user 41\n", {"store:alice", "verify", "has_data"}, nullptr, nullptr};
  Start(r);
  SetEnv("DISPLAY", saved);
  if (HasFatalFailure()) return;
  std::string stored = Next(r, "store");
  EXPECT_TRUE(Has(stored, "store=0 ")) << stored;
  EXPECT_TRUE(Has(stored, " slots=wiped ")) << stored;
  std::string verified = Next(r, "verify");
  EXPECT_TRUE(Has(verified, "verify=0 ")) << verified;
  EXPECT_EQ(Released(verified), "") << verified;
  // The adapter itself still works.
  EXPECT_TRUE(Has(Next(r, "has_data"), "has_data=1 status=0 "));
  EXPECT_EQ(r.child->Wait(60000), 0);
  EXPECT_EQ(r.child->CountLines("dialog="), 0u);
  EXPECT_EQ(Snapshot(appData_), before);
}
#endif

TEST_F(ValidityUnlock, ClosedFlagLeftSetEndsTheSelectionSwipeAtOnce) {
  // Two sensors need a selection swipe, and the user would swipe B half a second in. With the
  // dialog's flag set (by hand, or left set by a dialog the user closed) start-up gives up.
  const std::string twoSensors = "sensor A 1 50 100\nsensor B 1 60 120\nswipe B 500\n";
  std::vector<SensorRun> runs;
  runs.push_back({"set by hand", twoSensors, {"closed_flag", "supported"}, nullptr, nullptr});
  runs.push_back({"after a dialog", twoSensors, {"close", "verify", "cleanup", "supported"}, nullptr, nullptr});
  for (SensorRun& r : runs) {
    Start(r);
    if (HasFatalFailure()) return;
  }
  for (SensorRun& r : runs) {
    std::string line = Next(r, "supported");
    EXPECT_TRUE(Has(line, "supported=0 status=1006 ")) << r.name << ": " << line;
    EXPECT_TRUE(Has(line, "error=Timed out waiting for a fingerprint. (1006)")) << r.name << ": " << line;
    r.child->Wait(60000);
  }
  EXPECT_EQ(Count(runs[0].Log(), "capture swiped"), 0u) << runs[0].Log();
  // Only the first start-up, before any dialog, took the swipe.
  std::string log = runs[1].Log();
  EXPECT_EQ(Count(log, "capture swiped B"), 1u) << log;
  EXPECT_EQ(Count(log, "vcsClientCreate"), 2u) << log;
  EXPECT_EQ(runs[1].child->CountLines("dialog=close"), 1u);
}

}  // namespace
}  // namespace zl::test
