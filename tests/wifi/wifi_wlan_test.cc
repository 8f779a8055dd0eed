// The WLAN service question and the product's Wi-Fi key tool against a WLAN service double
// (a wlanapi.dll holding a set of profiles and recording every call).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/user_env.h"
#include "wifi/wifi_profiles.h"
#include "wifi_test_util.h"
#include "zlxpcom.h"

namespace zl::test {
namespace {

std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

class WlanService : public ::testing::Test {
 protected:
  void SetUp() override {
    appData_ = UsePrivateHome("");
    SetInstallFolder("Software\\Zephlock", "");
    SetEnv("ZL_WLAN_DOUBLE_DIR", dir_.path());
    UseService("wlan_full");
  }
  void TearDown() override {
    EXPECT_FALSE(Exists(appData_ + "wifikeys.txt"));
    std::remove((appData_ + "wifikeys.exe").c_str());
    std::remove((appData_ + "wlanapi.dll").c_str());
    SetDllDirectoryW(nullptr);
  }
  // The library finds wlanapi.dll in the DLL folder set here (nothing of that name lies beside
  // the test program), so each call can meet another service.
  void UseService(const std::string& folder) {
    SetDllDirectoryW(W(folder.empty() ? dir_.path() : BinDir() + "\\" + folder).c_str());
  }
  void Fail(const std::string& call) { WriteFile(dir_.Join("fail.txt"), call); }
  std::string Calls() {
    std::string log = ReadFile(dir_.Join("calls.log"));
    std::remove(dir_.Join("calls.log").c_str());
    return log;
  }
  void InstallTool() {
    ASSERT_TRUE(CopyFileTo(BinDir() + "\\wifikeys.exe", appData_ + "wifikeys.exe"));
    ASSERT_TRUE(CopyFileTo(BinDir() + "\\wlan_full\\wlanapi.dll", appData_ + "wlanapi.dll"));
  }
  void AddProfiles() {
    std::filesystem::create_directories(dir_.Join("profiles"));
    for (const char* p : kProfiles) {
      ASSERT_TRUE(CopyFileTo(SourceDir() + "/tests/wifi/profiles/" + p + ".xml", dir_.Join("profiles") + "\\" + p + ".xml"));
    }
  }

  TempDir dir_;
  std::string appData_;
};

// Client version 2 from Vista on, 1 before (wifi_wlan_xp_tests runs this as Windows XP).
TEST_F(WlanService, ClientVersionFollowsTheReportedSystem) {
  const char* expected = std::getenv("ZL_TEST_WLAN_CLIENT_VERSION");
  EXPECT_FALSE(zl_wlan_works());
  EXPECT_EQ(Calls(), std::string("WlanOpenHandle version=") + (expected ? expected : "2") +
                         "\nWlanEnumInterfaces\nWlanFreeMemory\nWlanCloseHandle\n");
}

TEST_F(WlanService, WorksWhenTheServiceAnswersAndTheToolIsThere) {
  EXPECT_FALSE(zl_wlan_works());  // no tool yet
  EXPECT_EQ(Calls(),
            "WlanOpenHandle version=2\nWlanEnumInterfaces\nWlanFreeMemory\nWlanCloseHandle\n");
  InstallTool();
  EXPECT_TRUE(zl_wlan_works());
  EXPECT_EQ(Calls(), "WlanOpenHandle version=2\nWlanEnumInterfaces\nWlanFreeMemory\nWlanCloseHandle\n");

  Fail("enum");
  EXPECT_FALSE(zl_wlan_works());
  EXPECT_EQ(Calls(), "WlanOpenHandle version=2\nWlanEnumInterfaces\nWlanCloseHandle\n");
  Fail("open");
  EXPECT_FALSE(zl_wlan_works());
  EXPECT_EQ(Calls(), "WlanOpenHandle version=2\n");
  Fail("");

  UseService("wlan_partial");  // one entry point missing: nothing is called
  EXPECT_FALSE(zl_wlan_works());
  EXPECT_EQ(Calls(), "");
}

TEST_F(WlanService, WineOwnServiceHasNoInterfacesButAnswers) {
  UseService("");  // no double anywhere: the system's own service
  InstallTool();
  std::remove((appData_ + "wlanapi.dll").c_str());
  EXPECT_TRUE(zl_wlan_works());
  EXPECT_EQ(Calls(), "");
}

TEST_F(WlanService, ToolPullsEveryProfileWithItsKeyAndPushesThemBack) {
  AddProfiles();
  InstallTool();
  std::string csv = Take(zl_wlan_pull_csv());
  auto rows = ParseCsv(csv);
  ASSERT_EQ(rows.size(), 1 + std::size(kProfiles)) << csv;
  std::map<std::string, std::string> notes;
  for (size_t i = 1; i < rows.size(); ++i) notes[rows[i][2]] = rows[i][1];
  std::string calls = Calls();
  std::string importText;
  std::vector<std::string> originals;
  for (const char* p : kProfiles) {
    std::string xml = ProfileXml(p);
    std::string name = ProfileName(xml);
    ASSERT_EQ(notes.count(name), 1u) << name;
    EXPECT_EQ(notes[name], wifi::buildWifiNote(xml));  // the key in clear, the document unchanged
    EXPECT_NE(calls.find("WlanGetProfile " + name + " flags=4\n"), std::string::npos) << calls;
    importText += notes[name] + "\n\n";
    originals.push_back(xml);
  }

  zl_wlan_push(importText.c_str());
  calls = Calls();
  for (size_t i = 0; i < originals.size(); ++i) {
    std::string set = ReadFile(dir_.Join("set-" + std::to_string(i + 1) + ".xml"));
    EXPECT_EQ(CanonicalTree(set), CanonicalTree(originals[i])) << set;
  }
  EXPECT_EQ(Exists(dir_.Join("set-" + std::to_string(originals.size() + 1) + ".xml")), false);
  EXPECT_NE(calls.find("WlanSetProfile flags=0 overwrite=1 sd=null\n"), std::string::npos) << calls;
}

}  // namespace
}  // namespace zl::test
