// The sensor adapter's store and verify around the swipe dialog, against the client library's
// double: one child program per setup (the adapter's state lives for the process), each showing
// the dialog of its own process (under Windows the real window, so these run with a display).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "vendor_env.h"

namespace zl::test {
namespace {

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

long Millis(const std::string& line) { return std::stol(line.substr(line.find("ms=") + 3)); }

// Text of |line| after " released=" up to the next " error=".
std::string Released(const std::string& line) {
  size_t at = line.find(" released=");
  if (at == std::string::npos) return "?";
  at += 10;
  return line.substr(at, line.find(" error=", at) - at);
}

const std::string kSensor = "sensor A 1 50 100\n";

TEST(ValidityUnlock, StoreThenVerifyReleasesTheStoredLogin) {
  SensorRun r{"store", kSensor + "swipe A 300\n", {"has_data", "store:alice@example.com|pw-1", "verify", "has_data"},
        nullptr, nullptr};
  Start(r);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(Has(Next(r, "has_data"), "has_data=0 status=0 "));
  std::string stored = Next(r, "store");
  EXPECT_TRUE(Has(stored, "store=1 status=0 ")) << stored;
  std::string verified = Next(r, "verify");
  EXPECT_EQ(Released(verified), "alice@example.com|pw-1") << verified;
  EXPECT_TRUE(Has(Next(r, "has_data"), "has_data=1 status=0 "));
  r.child->Wait(60000);
  std::string log = r.Log();
  // Each operation waits for its own swipe; the database holds the protected text, not the login.
  EXPECT_TRUE(Has(log, "vcsDatabaseCreateUser\nvcsDatabaseSetUserData 9126 ")) << log;
  EXPECT_FALSE(Has(log, "alice")) << log;
  size_t captures = 0;
  for (size_t at = 0; (at = log.find("capture swiped A\n", at)) != std::string::npos; ++at) ++captures;
  EXPECT_EQ(captures, 2u) << log;
  EXPECT_FALSE(Has(log, "not expected")) << log;
}

TEST(ValidityUnlock, CancelAndCloseEndTheWaitWithNothingStoredOrReleased) {
  // No swipe ever comes: only the dialog's buttons end the operations.
  SensorRun r{"cancel", kSensor + "user 41\n", {"cancel", "store:secret", "close", "verify", "cancel", "verify"}, nullptr,
        nullptr};
  Start(r);
  if (HasFatalFailure()) return;
  std::string stored = Next(r, "store");
  EXPECT_TRUE(Has(stored, "store=0 ")) << stored;
  EXPECT_LT(Millis(stored), 30000) << stored;
  for (int i = 0; i < 2; ++i) {
    std::string verified = Next(r, "verify");
    EXPECT_TRUE(Has(verified, "verify=0 ")) << verified;
    EXPECT_EQ(Released(verified), "") << verified;
    EXPECT_LT(Millis(verified), 30000) << verified;
  }
  r.child->Wait(60000);
  std::string log = r.Log();
  EXPECT_FALSE(Has(log, "vcsDatabaseSetUserData")) << log;
  EXPECT_FALSE(Has(log, "vcsDatabaseGetUserData")) << log;
  EXPECT_TRUE(Has(log, "vcsSensorAbortFingerprint A\ncapture aborted A\n")) << log;
}

TEST(ValidityUnlock, ClosedFlagAlreadySetEndsTheSelectionSwipeAtOnce) {
  // Two sensors need a selection swipe; the dialog's flag left set gives up without waiting.
  SensorRun r{"closed flag", "sensor A 1 50 100\nsensor B 1 60 120\nswipe B 20000\n", {"closed_flag", "supported"},
        nullptr, nullptr};
  Start(r);
  if (HasFatalFailure()) return;
  std::string line = Next(r, "supported");
  EXPECT_TRUE(Has(line, "supported=0 status=1006 ")) << line;
  EXPECT_TRUE(Has(line, "error=Timed out waiting for a fingerprint. (1006)")) << line;
  EXPECT_LT(Millis(line), 15000) << line;
  r.child->Wait(60000);
  EXPECT_FALSE(Has(r.Log(), "capture swiped")) << r.Log();
}

TEST(ValidityUnlock, RecordsThatDoNotOpenReleaseNothing) {
  // A record sealed for another purpose (with the fingerprint files' entropy).
  SensorRun seal{"seal", "", {"seal:alice"}, nullptr, nullptr};
  Start(seal);
  if (HasFatalFailure()) return;
  std::string sealedLine = Next(seal, "seal");
  seal.child->Wait(60000);
  ASSERT_TRUE(Has(sealedLine, "seal=1 ")) << sealedLine;
  size_t at = sealedLine.find("sealed=") + 7;
  std::string foreign = sealedLine.substr(at, sealedLine.find(' ', at) - at);

  struct Case {
    const char* name;
    std::string user;
  };
  const Case cases[] = {
      {"damaged", "user 41424344\n"},                          // not a sealed text
      {"foreign", "user " + foreign + "\n"},                   // sealed, but not for this adapter
      {"oversize", "user " + std::string(2 * 5000, '4') + "\n"},  // more than the result slot holds
      {"no data", "user -\n"},
  };
  std::vector<SensorRun> runs;
  for (const Case& c : cases) runs.push_back({c.name, kSensor + "swipe A 200\n" + c.user, {"verify"}, nullptr, nullptr});
  for (SensorRun& r : runs) {
    Start(r);
    if (HasFatalFailure()) return;
  }
  for (SensorRun& r : runs) {
    std::string line = Next(r, "verify");
    EXPECT_TRUE(Has(line, "verify=0 ")) << r.name << ": " << line;
    EXPECT_EQ(Released(line), "") << r.name << ": " << line;
    r.child->Wait(60000);
    EXPECT_TRUE(Has(r.Log(), "capture swiped A\n")) << r.name << ": " << r.Log();
  }
}

TEST(ValidityUnlock, EmptyOrOversizeLoginsAreNotStored) {
  SensorRun r{"bad logins", kSensor + "swipe A 200\n", {"store:", "store_big", "has_data"}, nullptr, nullptr};
  Start(r);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(Has(Next(r, "store"), "store=0 "));
  EXPECT_TRUE(Has(Next(r, "store"), "store=0 "));
  EXPECT_TRUE(Has(Next(r, "has_data"), "has_data=0 status=0 "));
  r.child->Wait(60000);
  EXPECT_FALSE(Has(r.Log(), "vcsSensorGetFingerprintAsyncW")) << r.Log();
  EXPECT_FALSE(Has(r.Log(), "vcsDatabaseSetUserData")) << r.Log();
}

}  // namespace
}  // namespace zl::test
