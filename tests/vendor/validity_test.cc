// The sensor adapter against the client library's double, one child program per sensor setup
// (the adapter's state lives for the process). The children run side by side: each waits the
// adapter's own 2-second arrival steps.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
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

// Starts one child per setup, with its own script and log.
void StartAll(std::vector<SensorRun>& runs) {
  for (SensorRun& r : runs) {
    r.dir = std::make_unique<TempDir>();
    WriteText(r.dir->Join("script.txt"), r.script);
    SetEnv("ZL_TEST_VCS_SCRIPT", r.dir->Join("script.txt"));
    SetEnv("ZL_TEST_VCS_LOG", r.dir->Join("calls.log"));
    r.child = std::make_unique<ChildProcess>();
    ASSERT_TRUE(r.child->Start(ProgramPath("zl_validity_child"), r.ops)) << r.name;
  }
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

TEST(Validity, SensorSetups) {
  const std::string flashA = "sensor A 1 50 100\n";
  std::vector<SensorRun> runs;
  runs.push_back({"no sensor", "", {"supported"}, nullptr, nullptr});
  runs.push_back({"no flash", "sensor A 0 50 100\n", {"supported", "supported", "has_data"}, nullptr, nullptr});
  runs.push_back({"zero data", flashA + "user 00ff\n", {"has_data"}, nullptr, nullptr});
  runs.push_back({"data", flashA + "user 00ff\nuser 41\n", {"has_data", "supported", "cleanup"}, nullptr, nullptr});
  runs.push_back(
      {"two sensors", "sensor A 1 50 100\nsensor b 1 60 120\nswipe B 500\nuser 41\n", {"has_data"}, nullptr, nullptr});
  // A sensor that arrives at once but is ready only after the first arrival step.
  runs.push_back({"late ready", "sensor A 1 50 3000\nuser 41\n", {"has_data"}, nullptr, nullptr});
  // A user whose data cannot be read ends the walk with what was found before it.
  runs.push_back(
      {"failure after no data", flashA + "user 00ff\nuser_fail 79\nuser 41\n", {"has_data"}, nullptr, nullptr});
  runs.push_back({"failure after data", flashA + "user 41\nuser_fail 79\nuser 00\n", {"has_data"}, nullptr, nullptr});
  // A third sensor arrives while the choice of the database sensor captures on the first two,
  // and its capture never starts; the capture on A fails, and the next call starts over: the
  // records the late sensor's thread still watches are thrown away (checked under the address
  // and thread sanitizer builds).
  runs.push_back({"sensor during failing capture",
                  "sensor A 1 50 100\nsensor B 1 50 100\ncapture_fail A 3000 503\nsensor C 1 5000 5100\nnostart C\n",
                  {"has_data", "supported"},
                  nullptr,
                  nullptr});
  StartAll(runs);
  if (HasFatalFailure()) return;

  {  // No sensor arrives: the arrival wait gives up after its 2-second step.
    std::string line = Next(runs[0], "supported");
    EXPECT_TRUE(Has(line, "supported=0 status=1006 ")) << line;
    EXPECT_TRUE(Has(line, "error=Timed out waiting for any sensor to arrive. (1006)")) << line;
    EXPECT_GE(Millis(line), 1900) << line;
    EXPECT_FALSE(Has(runs[0].Log(), "vcsSensorOpenW")) << runs[0].Log();
  }
  {  // A sensor without flash: the file database is refused, for the life of the process.
    for (const char* op : {"supported", "supported", "has_data"}) {
      std::string line = Next(runs[1], op);
      EXPECT_TRUE(Has(line, "=0 status=7 ")) << op << ": " << line;
    }
    EXPECT_FALSE(Has(runs[1].Log(), "vcsDatabaseOpenW")) << runs[1].Log();
  }
  {  // User data 9126 that starts with a zero byte is no data.
    std::string line = Next(runs[2], "has_data");
    EXPECT_TRUE(Has(line, "has_data=0 status=0 ")) << line;
    EXPECT_TRUE(Has(runs[2].Log(), "vcsDatabaseOpenW sensor://A\n")) << runs[2].Log();
  }
  {  // A second user with data; then clean-up releases everything in order.
    EXPECT_TRUE(Has(Next(runs[3], "has_data"), "has_data=1 status=0 "));
    std::string line = Next(runs[3], "supported");
    EXPECT_TRUE(Has(line, "supported=1")) << line;
    EXPECT_LT(Millis(line), 1000) << "a second call must not wait for sensors again";
    Next(runs[3], "cleanup");
    runs[3].child->Wait(60000);
    std::string log = runs[3].Log();
    for (const char* call : {"vcsSetParam 1 1\nvcsSetParam 2 1\n", "vcsSensorOpenW A\nvcsSensorEventsAddCallback A\n",
                             "vcsDatabaseCreateAppStorage vcsSimpleDB 0\n",
                             "vcsDatabaseOpenNextUser\nvcsDatabaseCloseAppStorage\nvcsDatabaseClose\n",
                             "vcsSensorEventsRemoveCallback A\nvcsSensorClose A\n"
                             "vcsSensorAbortFingerprint A\nvcsClientEventsRemoveCallback\nvcsClientDestroy\n"}) {
      EXPECT_TRUE(Has(log, call)) << call << " in\n" << log;
    }
    EXPECT_FALSE(Has(log, "not expected")) << log;
  }
  {  // Two sensors: the one the user swipes on holds the database; the other capture is aborted.
    std::string line = Next(runs[4], "has_data");
    EXPECT_TRUE(Has(line, "has_data=1 status=0 ")) << line;
    std::string log = runs[4].Log();
    EXPECT_TRUE(Has(log, "capture swiped b\n")) << log;
    EXPECT_TRUE(Has(log, "vcsSensorAbortFingerprint A\n")) << log;
    EXPECT_TRUE(Has(log, "vcsDatabaseOpenW sensor://B\n")) << log;
  }
  {  // The arrival wait lasts until every sensor that arrived is ready.
    std::string line = Next(runs[5], "has_data");
    EXPECT_TRUE(Has(line, "has_data=1 status=0 ")) << line;
    EXPECT_TRUE(Has(runs[5].Log(), "vcsDatabaseOpenW sensor://A\n")) << runs[5].Log();
  }
  {  // GetUserData failing partway: recorded, the walk ends there, the open user is closed.
    struct Expect {
      int run;
      const char* answer;
    } cases[] = {{6, "has_data=0 status=0 "}, {7, "has_data=1 status=0 "}};
    for (const Expect& c : cases) {
      std::string line = Next(runs[c.run], "has_data");
      EXPECT_TRUE(Has(line, c.answer)) << runs[c.run].name << ": " << line;
      EXPECT_TRUE(Has(line, "error=ZL_vcsDatabaseGetUserData failed (79) - validity.cc(")) << line;
      std::string log = runs[c.run].Log();
      const std::string walk =
          "vcsDatabaseOpenFirstUser\nvcsDatabaseGetUserData 9126\nvcsDatabaseCloseUser\nvcsDatabaseOpenNextUser\n"
          "vcsDatabaseGetUserData 9126\nvcsDatabaseCloseUser\nvcsDatabaseCloseAppStorage\nvcsDatabaseClose\n";
      EXPECT_EQ(log.substr(log.find("vcsDatabaseOpenFirstUser"), walk.size()), walk) << runs[c.run].name;
    }
  }
  {
    SensorRun& r = runs[8];
    EXPECT_TRUE(Has(Next(r, "has_data"), "has_data=0 status=503 ")) << r.Log();
    EXPECT_TRUE(Has(Next(r, "supported"), "supported=0 status=503 ")) << r.Log();
    EXPECT_EQ(r.child->Wait(60000), 0) << r.Log();
    EXPECT_TRUE(Has(r.Log(), "vcsSensorOpenW C\nvcsSensorEventsAddCallback C\n")) << r.Log();
  }
  for (SensorRun& r : runs) r.child->Wait(60000);
}

// The format question: asked only at a terminal, answered only by a "y" typed there, never
// waited for without a limit, given up when the database sensor goes, and never a reason for the
// process to hang at exit.
TEST(Validity, FormatQuestion) {
  const std::string needsFormat = "sensor A 1 50 100\ndb_open 401\nuser 41\n";
  struct Case {
    std::string name;
    std::string script;
    std::vector<std::string> ops;
    std::vector<std::string> typed;  // then the input ends
    bool formats;
    const char* error;  // what the refusal records
  };
  std::vector<Case> cases = {
    // Standard input that is no terminal (a browser's pipe): no question, whatever comes.
    {"pipe", needsFormat, {"has_data"}, {"y"}, false, "error=vcsDatabaseOpen failed (401)"},
#if !defined(_WIN32)
    {"terminal yes", needsFormat, {"tty", "has_data"}, {"", "yes"}, true, ""},
    {"terminal Y", needsFormat, {"tty", "has_data"}, {"Y"}, false, "error=vcsDatabaseOpen failed (401)"},
    {"terminal ends", needsFormat, {"tty", "has_data"}, {}, false, "error=vcsDatabaseOpen failed (401)"},
    // The sensor is unplugged while the question waits: refused with 19, no answer needed.
    {"sensor unplugged",
     needsFormat + "remove A 6000\n",
     {"tty_idle", "has_data"},
     {},
     false,
     "error=vcsDatabaseOpen failed (19)"},
    // Nobody at the terminal: refused once the limit has passed.
    {"nobody answers", needsFormat, {"tty_idle", "has_data"}, {}, false, "error=vcsDatabaseOpen failed (401)"},
#endif
  };
  std::vector<SensorRun> runs;
  for (const Case& c : cases) runs.push_back({c.name, c.script, c.ops, nullptr, nullptr});
  StartAll(runs);
  if (HasFatalFailure()) return;
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].ops[0] == "tty_idle") continue;
    for (const std::string& line : cases[i].typed) runs[i].child->WriteLine(line);
    runs[i].child->Wait(0);  // closes its input
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string line = Next(runs[i], "has_data");
    EXPECT_TRUE(Has(line, c.formats ? "has_data=1 " : "has_data=0 ")) << c.name << ": " << line;
    if (*c.error) {
      EXPECT_TRUE(Has(line, c.error)) << c.name << ": " << line;
    }
    EXPECT_EQ(Has(runs[i].Log(), "vcsDatabaseFormatDatabaseW sensor://A\nvcsDatabaseOpenW sensor://A\n"), c.formats)
        << c.name;
    if (c.name == "nobody answers") {
      EXPECT_GE(Millis(line), 60000) << line;
    }
    if (c.name == "sensor unplugged") {
      // Given up when the sensor went (6 s in), not at the question's limit.
      EXPECT_LT(Millis(line), 60000) << line;
    }
  }
  for (SensorRun& r : runs) r.child->Wait(60000);
}

#if !defined(_WIN32)
TEST(Validity, ExitWhileTheFormatQuestionWaits) {
  // The question holds the methods' lock on its own thread when the process exits: the
  // clean-up at unload must not wait for it.
  std::vector<SensorRun> runs;
  runs.push_back(
      {"exit", "sensor A 1 50 100\ndb_open 401\n", {"tty_idle", "has_data_async", "exit_on_line"}, nullptr, nullptr});
  StartAll(runs);
  if (HasFatalFailure()) return;
  SensorRun& r = runs[0];
  for (int i = 0; i < 6000 && !Has(r.Log(), "vcsDatabaseOpenW sensor://A\n"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(Has(r.Log(), "vcsDatabaseOpenW sensor://A\n")) << r.Log();
  r.child->WriteLine("exit");
  // Well inside the question's own limit (60 s), which would otherwise end the wait.
  EXPECT_EQ(r.child->Wait(30000), 0);
  EXPECT_FALSE(Has(r.Log(), "vcsClientDestroy")) << "a running call's client stays: " << r.Log();
}
#endif

}  // namespace
}  // namespace zl::test
