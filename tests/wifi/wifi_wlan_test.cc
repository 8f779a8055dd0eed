// The WLAN service question and the product's Wi-Fi key tool against a WLAN service double
// (a wlanapi.dll holding a set of profiles and recording every call).
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "platform/private_file.h"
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

  // The tool deletes the pushed file (keys in clear) once it has read it, before applying any.
  SetEnv("ZL_WLAN_KEY_FILE", appData_ + "wifikeys.txt");
  zl_wlan_push(importText.c_str());
  SetEnv("ZL_WLAN_KEY_FILE", "");
  calls = Calls();
  EXPECT_NE(calls.find("WlanSetProfile keyfile=absent\n"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("WlanSetProfile keyfile=present"), std::string::npos) << calls;
  for (size_t i = 0; i < originals.size(); ++i) {
    std::string set = ReadFile(dir_.Join("set-" + std::to_string(i + 1) + ".xml"));
    EXPECT_EQ(CanonicalTree(set), CanonicalTree(originals[i])) << set;
  }
  EXPECT_EQ(Exists(dir_.Join("set-" + std::to_string(originals.size() + 1) + ".xml")), false);
  EXPECT_NE(calls.find("WlanSetProfile flags=0 overwrite=1 sd=null\n"), std::string::npos) << calls;
}

}  // namespace
}  // namespace zl::test

namespace zl::test {
namespace {

// The key file as other processes of the user meet it. Wine runs one user, enforces no integrity
// levels and gives a file's descriptor back as a default of its own, so the descriptor the file
// is created with is checked against what Windows enforces: an access list granting the user
// alone, nothing inherited, and a medium mandatory label whose policy refuses lower-integrity
// processes reading, writing and running the file (no-read-up).
TEST(WifiKeyFile, UserOnlyListAndMediumNoReadUpLabel) {
  std::u16string text = platform::PrivateFileDescriptor();
  std::wstring sddl(text.begin(), text.end());
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
      << std::string(sddl.begin(), sddl.end());
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  BYTE user[256];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &size));
  CloseHandle(token);
  PSID self = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;

  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr, sacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl);
  ASSERT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(allowed->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
  EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), self));

  ASSERT_TRUE(GetSecurityDescriptorSacl(sd, &present, &sacl, &defaulted));
  ASSERT_TRUE(present && sacl) << "no mandatory label";
  ASSERT_EQ(sacl->AceCount, 1);
  ASSERT_TRUE(GetAce(sacl, 0, &ace));
  auto* label = static_cast<SYSTEM_MANDATORY_LABEL_ACE*>(ace);
  EXPECT_EQ(label->Header.AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
  EXPECT_EQ(label->Mask, static_cast<DWORD>(SYSTEM_MANDATORY_LABEL_NO_WRITE_UP | SYSTEM_MANDATORY_LABEL_NO_READ_UP |
                                            SYSTEM_MANDATORY_LABEL_NO_EXECUTE_UP));
  PSID medium = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-16-8192", &medium));
  EXPECT_TRUE(EqualSid(reinterpret_cast<PSID>(&label->SidStart), medium));
  LocalFree(medium);
  LocalFree(sd);

  // The file is made with it, new: one already at that name (planted, or left behind) goes
  // first, and the create itself refuses any name that exists.
  TempDir dir;
  const std::string path = dir.Join("wifikeys.txt");
  WriteFile(path, "a file planted before");
  ASSERT_TRUE(platform::WritePrivateFile(std::u16string(path.begin(), path.end()), "keys"));
  EXPECT_EQ(ReadFile(path), "keys");
}

}  // namespace
}  // namespace zl::test
