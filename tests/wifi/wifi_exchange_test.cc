// The Wi-Fi exchange through the exports, with a real tool process: the tool found in its two
// folders, the pull file read and deleted, the push file written for the tool and deleted.
// Where the WLAN service is real (Windows), the product's tool runs against a WLAN service
// double; elsewhere a tool stand-in plays back prepared pull files.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/user_env.h"
#include "wifi_test_util.h"
#include "wifi/wifi_profiles.h"
#include "zlxpcom.h"

#if !defined(_WIN32)
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zl::test {

class WifiExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    appData_ = UsePrivateHome(home_.path());
    SetInstallFolder("Software\\Zephlock", "");
    // The library makes the folder on first use; a question that needs it makes it now.
    EXPECT_FALSE(zl_wlan_has_exe());
    tool_ = appData_ + ToolFile();
    log_ = home_.Join("tool.log");
    SetEnv("ZL_WIFI_TOOL_DIR", appData_);
    SetEnv("ZL_WIFI_TOOL_LOG", log_);
    SetEnv("ZL_WIFI_TOOL_PULL", "");
    SetEnv("ZL_WIFI_TOOL_PUSHED", "");
    SetEnv("ZL_WIFI_TOOL_EXIT", "");
    SetEnv("ZL_WIFI_TOOL_HANG", "");
    SetEnv("ZL_WIFI_TOOL_LIMIT_MS", "");
  }
  void TearDown() override {
    EXPECT_FALSE(Exists(appData_ + "wifikeys.txt")) << "the key file must never remain";
    std::remove(tool_.c_str());
    SetInstallFolder("Software\\Zephlock", "");
  }

  static std::string ToolFile() {
    return PathSep() == '\\' ? "wifikeys.exe" : "wifikeys";
  }
  void InstallStandIn(const std::string& at) { ASSERT_TRUE(CopyFileTo(ProgramPath("wifikeys_double"), at)); }
  std::string Pull() { return Take(zl_wlan_pull_csv()); }
  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(log_));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Plays back |file| as the tool's next pull file.
  void PullFile(const std::string& bytes) {
    std::string path = home_.Join("pull.txt");
    WriteFile(path, bytes);
    SetEnv("ZL_WIFI_TOOL_PULL", path);
  }

  TempDir home_;
  std::string appData_, tool_, log_;
};

TEST_F(WifiExchange, NoToolAnywhere) {
  EXPECT_FALSE(zl_wlan_has_exe());
  EXPECT_FALSE(zl_wlan_works());
  EXPECT_EQ(Pull(), "url,extra,name\n");
  zl_wlan_push("SSID:x\nNotes:\n\n");
  EXPECT_FALSE(Exists(appData_ + "wifikeys.txt"));
}

TEST_F(WifiExchange, PullReadsEveryProfileAndDeletesTheFile) {
  InstallStandIn(tool_);
  EXPECT_TRUE(zl_wlan_has_exe());
  std::string file;
  for (const char* p : kProfiles) {
    std::string xml = ProfileXml(p);
    file += ProfileName(xml) + "\n" + xml + "\n";
  }
  PullFile(wifi::ToCrLf(file));
  std::string csv = Pull();
  auto rows = ParseCsv(csv);
  ASSERT_EQ(rows.size(), 1 + std::size(kProfiles)) << csv;
  EXPECT_EQ(rows[0], (std::vector<std::string>{"url", "extra", "name"}));
  for (size_t i = 0; i < std::size(kProfiles); ++i) {
    std::string xml = ProfileXml(kProfiles[i]);
    ASSERT_EQ(rows[i + 1].size(), 3u);
    EXPECT_EQ(rows[i + 1][0], "http://sn");
    EXPECT_EQ(rows[i + 1][1], wifi::buildWifiNote(xml));
    EXPECT_EQ(rows[i + 1][2], ProfileName(xml));
  }
  EXPECT_NE(csv.find(",\"Hotel, 3rd floor\"\n"), std::string::npos);
  EXPECT_NE(csv.find("Password:say \"\"hello\"\", ok\n"), std::string::npos);
  EXPECT_NE(csv.find("WEP\nUse 802.1X:false\nFIPS Mode:\nKey Type:networkKey\nProtected:false\nKey Index:1\n"),
            std::string::npos);
  auto log = LogLines();
  ASSERT_EQ(log.size(), 1u);  // the has_exe question starts nothing
  EXPECT_EQ(log[0].rfind("argc=2 [ZLPULL] file=absent", 0), 0u) << log[0];
  // For the independent CSV reader (tests/wifi/csv_roundtrip.py).
  if (const char* out = std::getenv("ZL_WIFI_CSV_OUT")) WriteFile(out, csv);
}

TEST_F(WifiExchange, PullFileInASingleByteCodePage) {
  InstallStandIn(tool_);
  PullFile("Caf\xE9\n<WLANProfile><SSIDConfig><SSID><name>Caf\xE9</name></SSID></SSIDConfig></WLANProfile>\n\n");
  auto rows = ParseCsv(Pull());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][2], "Caf\xC3\xA9");
  EXPECT_NE(rows[1][1].find("SSID:Caf\xC3\xA9\n"), std::string::npos);
}

TEST_F(WifiExchange, FailedToolGivesTheHeaderAndLeavesNoFile) {
  InstallStandIn(tool_);
  PullFile("a\n<x/>\n\n");
  SetEnv("ZL_WIFI_TOOL_EXIT", "3");
  EXPECT_EQ(Pull(), "url,extra,name\n");  // the file was written, and is deleted all the same
  SetEnv("ZL_WIFI_TOOL_EXIT", "");
  SetEnv("ZL_WIFI_TOOL_PULL", "");
  EXPECT_EQ(Pull(), "url,extra,name\n");  // exit 0 without a file
  EXPECT_EQ(LogLines().size(), 2u);
}

TEST_F(WifiExchange, HostilePullFiles) {
  InstallStandIn(tool_);
  std::string longName(5000, 'N');
  PullFile(longName + "\n<WLANProfile><name>broken</WLAN\n\nsecond\n<x/>\n");
  auto rows = ParseCsv(Pull());
  ASSERT_EQ(rows.size(), 2u);  // the unterminated second record is dropped
  EXPECT_EQ(rows[1][2], longName);
  EXPECT_NE(rows[1][1].find("SSID:\nPassword:\n"), std::string::npos);
  EXPECT_NE(rows[1][1].find("Notes:<WLANProfile><name>broken</WLAN\n"), std::string::npos);
}

TEST_F(WifiExchange, ToolInBothFoldersRunsTheAppDataOne) {
  TempDir install;
  std::string installed = install.path() + PathSep() + ToolFile();
  InstallStandIn(installed);
  SetInstallFolder("Software\\Zephlock", install.path());
  EXPECT_TRUE(zl_wlan_has_exe());
  Pull();
  InstallStandIn(tool_);
  Pull();
  auto log = LogLines();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find("self=" + installed), std::string::npos) << log[0];
  EXPECT_NE(log[1].find("self=" + tool_), std::string::npos) << log[1];
}

TEST_F(WifiExchange, PushWritesOneDocumentPerNoteForTheTool) {
  InstallStandIn(tool_);
  std::string pushed = home_.Join("pushed.txt");
  SetEnv("ZL_WIFI_TOOL_PUSHED", pushed);
  std::string text;
  std::vector<std::string> originals;
  for (const char* p : kProfiles) {
    originals.push_back(ProfileXml(p));
    text += wifi::buildWifiNote(originals.back()) + "\n\n";
  }
  zl_wlan_push(text.c_str());
  auto log = LogLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("argc=2 [ZLPUSH] file=present", 0), 0u) << log[0];
  if (PathSep() == '/') {
    EXPECT_NE(log[0].find("perms=600 "), std::string::npos) << log[0];
  }
  std::string file = ReadFile(pushed);
  EXPECT_EQ(file, wifi::ToCrLf(wifi::BuildPushText(text)));
  // For the independent XML reader (tests/wifi/csv_roundtrip.py).
  if (const char* out = std::getenv("ZL_WIFI_PUSH_OUT")) WriteFile(out, file);
  // Every document comes back equivalent to the profile it was pulled from.
  std::vector<std::string> docs;
  size_t pos = 0;
  for (size_t end; (end = file.find("\r\n\r\n\r\n", pos)) != std::string::npos; pos = end + 6) {
    docs.push_back(file.substr(pos, end + 2 - pos));
  }
  ASSERT_EQ(docs.size(), originals.size());
  for (size_t i = 0; i < docs.size(); ++i) {
    EXPECT_EQ(docs[i].compare(0, 5, "<?xml"), 0);
    EXPECT_NE(docs[i].find("\r\n    <name>"), std::string::npos);  // four-space indent, CR LF stored
    EXPECT_EQ(CanonicalTree(docs[i]), CanonicalTree(originals[i])) << docs[i];
  }
}

// A tool that never ends is ended at the time limit, and the key file it was given or wrote goes.
TEST_F(WifiExchange, HungToolIsEndedAndTheFileDeleted) {
  InstallStandIn(tool_);
  SetEnv("ZL_WIFI_TOOL_LIMIT_MS", "300");
  SetEnv("ZL_WIFI_TOOL_HANG", "1");
  PullFile("a\n<WLANProfile><name>a</name></WLANProfile>\n\n");
  EXPECT_EQ(Pull(), "url,extra,name\n");
  EXPECT_FALSE(Exists(appData_ + "wifikeys.txt"));
  zl_wlan_push("SSID:home\nNotes:\n\n");
  EXPECT_FALSE(Exists(appData_ + "wifikeys.txt"));
#if !defined(_WIN32)
  // Both tools were ended and reaped (a tool too slow to log before its end is gone all the same).
  for (const std::string& line : LogLines()) {
    pid_t pid = static_cast<pid_t>(std::atol(line.substr(line.rfind("pid=") + 4).c_str()));
    ASSERT_GT(pid, 0) << line;
    EXPECT_EQ(kill(pid, 0), -1) << line;
    EXPECT_EQ(errno, ESRCH) << line;
  }
#endif
}

// A key file an ended host left behind is deleted before the tool starts: it is neither read as
// the tool's answer nor left for the tool.
TEST_F(WifiExchange, LeftoverFileIsDeletedBeforeTheToolStarts) {
  InstallStandIn(tool_);
  const std::string leftover = "old\n<WLANProfile><name>old</name></WLANProfile>\n\n";
  WriteFile(appData_ + "wifikeys.txt", leftover);
  EXPECT_EQ(Pull(), "url,extra,name\n");  // the tool wrote nothing
  auto log = LogLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("argc=2 [ZLPULL] file=absent", 0), 0u) << log[0];
}

#if !defined(_WIN32)
// The push file is made new: a link planted at its name is replaced, not written through.
TEST_F(WifiExchange, PushReplacesAPlantedLink) {
  InstallStandIn(tool_);
  std::string pushed = home_.Join("pushed.txt"), target = home_.Join("target.txt");
  SetEnv("ZL_WIFI_TOOL_PUSHED", pushed);
  WriteFile(target, "untouched");
  ASSERT_EQ(symlink(target.c_str(), (appData_ + "wifikeys.txt").c_str()), 0);
  const std::string note = "SSID:home\nPassword:pw\nNotes:\n\n";
  zl_wlan_push(note.c_str());
  EXPECT_EQ(ReadFile(target), "untouched");
  EXPECT_EQ(ReadFile(pushed), wifi::ToCrLf(wifi::BuildPushText(note)));
  auto log = LogLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("perms=600 "), std::string::npos) << log[0];
}
#endif

TEST_F(WifiExchange, PushWithoutToolOrNotesLeavesNothing) {
  zl_wlan_push(nullptr);
  zl_wlan_push("");
  zl_wlan_push("SSID:home\nNotes:\n\n");  // written, no tool, deleted
  InstallStandIn(tool_);
  zl_wlan_push("SSID:home\nNotes:");      // no complete note: the tool does not run
  EXPECT_EQ(LogLines().size(), 0u);
  std::string big(10 * 1024 * 1024, 'x');
  for (size_t i = 0; i < big.size(); i += 64) big[i] = '\n';
  zl_wlan_push((big + "\n\n").c_str());
  EXPECT_EQ(LogLines().size(), 1u);
}

}  // namespace zl::test
