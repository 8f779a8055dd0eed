// The sensor adapter against the client library's double, one child program per sensor setup
// (the adapter's state lives for the process). The children run side by side: each waits the
// adapter's own 2-second arrival steps.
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
  runs.push_back({"format yes", flashA + "db_open 401\nuser 41\n", {"has_data"}, nullptr, nullptr});
  runs.push_back({"format refused", flashA + "db_open 401\nuser 41\n", {"has_data"}, nullptr, nullptr});
  runs.push_back({"format no console", flashA + "db_open 85\nuser 41\n", {"has_data"}, nullptr, nullptr});
  StartAll(runs);
  if (HasFatalFailure()) return;
  runs[5].child->WriteLine("");
  runs[5].child->WriteLine("yes");
  runs[6].child->WriteLine("Y");  // only a lower-case "y" formats
  runs[7].child->Wait(0);         // closes its input: end of input refuses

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
  {  // The database is formatted only after a "y".
    EXPECT_TRUE(Has(Next(runs[5], "has_data"), "has_data=1"));
    EXPECT_TRUE(Has(runs[5].Log(), "vcsDatabaseFormatDatabaseW sensor://A\nvcsDatabaseOpenW sensor://A\n"));
    for (int i : {6, 7}) {
      std::string line = Next(runs[i], "has_data");
      EXPECT_TRUE(Has(line, "has_data=0")) << runs[i].name << ": " << line;
      EXPECT_TRUE(Has(line, "error=vcsDatabaseOpen failed")) << runs[i].name << ": " << line;
      EXPECT_FALSE(Has(runs[i].Log(), "vcsDatabaseFormatDatabaseW")) << runs[i].name;
    }
  }
  for (SensorRun& r : runs) r.child->Wait(60000);
}

}  // namespace
}  // namespace zl::test
