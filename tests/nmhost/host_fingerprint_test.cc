// Linux: a fingerprint store waiting on the reader (the system's fingerprint daemon with a
// virtual reader, tests/unlock/fprint_rig.py) does not hold up an encryption request.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "host_client.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zl::test {
namespace {

using zlhost::Json;

TEST(NmHostWorkers, AnEncryptionIsAnsweredWhileAFingerprintWaits) {
  const char* source = std::getenv("ZL_SOURCE_DIR");
  ASSERT_TRUE(source) << "run through ctest";
  TempDir root;
  std::string folder = root.Join("rig"), data = root.Join("data");
  mkdir(folder.c_str(), 0700);
  mkdir(data.c_str(), 0700);
  // The rig and the host carry the private folder in their environment, so that nothing of
  // theirs can be left running unnoticed.
  setenv("ZL_FPRINT_RIG", root.path().c_str(), 1);
  ChildProcess rig;
  ASSERT_TRUE(rig.Start("/usr/bin/python3", {std::string(source) + "/tests/unlock/fprint_rig.py", folder, "enrolled"}));
  std::string line;
  ASSERT_TRUE(rig.WaitFor("", &line, kHostWait)) << "the rig said nothing";
  if (line.rfind("skip ", 0) == 0) {
    rig.Wait(kHostWait);
    unsetenv("ZL_FPRINT_RIG");
    if (std::getenv("CI") && std::string(std::getenv("CI")) == "true") FAIL() << line;
    GTEST_SKIP() << line.substr(5) << " (scripts/setup.sh installs them)";
  }
  ASSERT_EQ(line.rfind("bus ", 0), 0u) << line;
  std::string savedBus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS") ? std::getenv("DBUS_SYSTEM_BUS_ADDRESS") : "";
  std::string savedData = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", line.substr(4).c_str(), 1);
  setenv("XDG_DATA_HOME", data.c_str(), 1);

  {
    TempDir dir;
    HostClient host;
    ASSERT_TRUE(host.StartAsFirefox(dir));
    ASSERT_TRUE(host.Send("{\"id\":1,\"call\":\"zl_winbio_store_data\",\"args\":[\"alice|pw\",\"Unlock\",\"Touch\",\"Not now\"]}"));
    // The reader is claimed: the store now waits for a finger.
    ASSERT_TRUE(rig.WriteLine("open"));
    ASSERT_TRUE(rig.WaitFor("open", &line, kHostWait));
    Json reply;
    ASSERT_TRUE(host.Send("{\"id\":2,\"call\":\"zl_encrypt\",\"args\":[\"" + std::string(64, 'e') + "\",\"x\"]}"));
    ASSERT_TRUE(host.Receive(&reply));
    std::string id;
    zlhost::AppendJson(&id, *reply.Find("id"));
    EXPECT_EQ(id, "2") << "the encryption waited for the fingerprint";
    ASSERT_TRUE(reply.Find("result"));
    EXPECT_EQ(reply.Find("result")->type, Json::Type::String);
    // The finger arrives; the store answers.
    ASSERT_TRUE(rig.WriteLine("scan finger-a"));
    ASSERT_TRUE(rig.WaitFor("sent", &line, kHostWait));
    ASSERT_TRUE(host.Receive(&reply));
    id.clear();
    zlhost::AppendJson(&id, *reply.Find("id"));
    EXPECT_EQ(id, "1");
    ASSERT_TRUE(reply.Find("result"));
    EXPECT_TRUE(reply.Find("result")->boolean);
    EXPECT_EQ(host.Finish(), 0);
  }
  rig.WriteLine("quit");
  EXPECT_EQ(rig.Wait(kHostWait), 0);
  EXPECT_TRUE(StopProcessesNaming(root.path(), kHostWait));
  setenv("DBUS_SYSTEM_BUS_ADDRESS", savedBus.c_str(), 1);
  setenv("XDG_DATA_HOME", savedData.c_str(), 1);
  unsetenv("ZL_FPRINT_RIG");
}

}  // namespace
}  // namespace zl::test
