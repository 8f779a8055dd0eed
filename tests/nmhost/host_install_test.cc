// zlhost --install / --uninstall: the manifests each browser reads (and on Windows the registry
// keys that point at them), read back as the browsers would, and the caller check that follows
// from them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "host_client.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_environment.h"
#include "support/test_paths.h"
#include "support/user_env.h"

namespace zl::test {
namespace {

using zlhost::Json;

struct Spot {
  std::string file;
  std::string key;  // Windows: the registry key under HKCU
  bool chromium;
};

bool Exists(const std::string& path) { return std::ifstream(path, std::ios::binary).good(); }

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

#if defined(_WIN32)
bool RegistryValue(const std::string& key, std::string* value) {
  std::wstring wkey(key.begin(), key.end());  // ASCII key names
  wchar_t buf[1024];
  DWORD size = sizeof buf - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CURRENT_USER, wkey.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
    return false;
  value->clear();
  for (const wchar_t* p = buf; *p; ++p) value->push_back(static_cast<char>(*p));  // test paths are ASCII
  return true;
}
#endif

// Runs |program| with |args| and returns its exit code.
int RunTool(const std::string& program, const std::vector<std::string>& args) {
  ChildProcess child;
  if (!child.Start(program, args)) return -1;
  return child.Wait(kHostWait);
}

// A Chromium caller with |id|: true when served, false when refused (checked to be a refusal).
bool ServesChromium(const std::string& program, const std::string& id) {
  HostClient host;
  if (!host.Start({"chrome-extension://" + id + "/"}, program)) return false;
  Json reply;
  host.Send("{\"id\":1,\"call\":\"zl_iscbcencrypted\",\"args\":[\"!\"]}");
  EXPECT_TRUE(host.Receive(&reply));
  if (HostClient::ErrorCode(reply) == "forbidden") {
    EXPECT_EQ(host.Finish(), 3);
    return false;
  }
  EXPECT_TRUE(reply.Find("result") && reply.Find("result")->boolean);
  EXPECT_EQ(host.Finish(), 0);
  return true;
}

TEST(NmHostInstall, InstallRegistersEveryBrowserAndUninstallLeavesNothing) {
  TempDir home;
#if defined(_WIN32)
  // The manifests sit beside the program: run a private copy, so its folder is the test's.
  std::string program = home.Join("zlhost.exe");
  ASSERT_TRUE(CopyFileTo(ProgramPath("zlhost"), program));
  ASSERT_TRUE(CopyFileTo(LibraryPath(), home.Join("ZLXPCOM.dll")));
  const std::string base = home.Join("org.zephlock.zlxpcom");
  const std::vector<Spot> spots = {
      {base + "-chromium.json", "Software\\Google\\Chrome\\NativeMessagingHosts\\org.zephlock.zlxpcom", true},
      {base + "-chromium.json", "Software\\Chromium\\NativeMessagingHosts\\org.zephlock.zlxpcom", true},
      {base + "-firefox.json", "Software\\Mozilla\\NativeMessagingHosts\\org.zephlock.zlxpcom", false},
  };
#else
  std::string program = ProgramPath("zlhost");
  SetEnv("HOME", home.path());
  SetEnv("XDG_CONFIG_HOME", home.Join("config"));
  const std::string file = "/org.zephlock.zlxpcom.json";
  const std::vector<Spot> spots = {
      {home.Join("config") + "/google-chrome/NativeMessagingHosts" + file, "", true},
      {home.Join("config") + "/chromium/NativeMessagingHosts" + file, "", true},
      {home.path() + "/.mozilla/native-messaging-hosts" + file, "", false},
  };
#endif
  const std::string otherId = "abcdefghijklmnopabcdefghijklmnop";
  EXPECT_FALSE(ServesChromium(program, kChromiumId)) << "served before anything was installed";

  // Twice: reinstalling changes nothing.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "reinstalled" : "installed");
    ASSERT_EQ(RunTool(program, {"--install"}), 0);
    for (const auto& spot : spots) {
      SCOPED_TRACE(spot.file);
      Json manifest;
      ASSERT_TRUE(zlhost::ParseJson(Slurp(spot.file), &manifest));
      ASSERT_TRUE(manifest.Find("name") && manifest.Find("path") && manifest.Find("type"));
      EXPECT_EQ(manifest.Find("name")->text, "org.zephlock.zlxpcom");
      EXPECT_EQ(manifest.Find("type")->text, "stdio");
#if defined(_WIN32)
      EXPECT_EQ(CompareStringOrdinal(std::wstring(program.begin(), program.end()).c_str(), -1,
                                     std::wstring(manifest.Find("path")->text.begin(), manifest.Find("path")->text.end()).c_str(),
                                     -1, TRUE),
                CSTR_EQUAL)
          << manifest.Find("path")->text;
      std::string value;
      ASSERT_TRUE(RegistryValue(spot.key, &value)) << spot.key;
      EXPECT_EQ(value, spot.file);
#else
      EXPECT_EQ(manifest.Find("path")->text, program);
#endif
      std::string list;
      zlhost::AppendJson(&list, spot.chromium ? *manifest.Find("allowed_origins") : *manifest.Find("allowed_extensions"));
      EXPECT_EQ(list, spot.chromium ? "[\"chrome-extension://" + kChromiumId + "/\"]" : "[\"" + kFirefoxId + "\"]");
      EXPECT_FALSE(manifest.Find(spot.chromium ? "allowed_extensions" : "allowed_origins"));
    }
    EXPECT_TRUE(ServesChromium(program, kChromiumId));
    EXPECT_FALSE(ServesChromium(program, otherId)) << "a second extension was served";
  }

  // Another id on request; a malformed one is refused before anything is written.
  ASSERT_EQ(RunTool(program, {"--install", "--chromium-id", otherId}), 0);
  EXPECT_TRUE(ServesChromium(program, otherId));
  EXPECT_FALSE(ServesChromium(program, kChromiumId));
  EXPECT_EQ(RunTool(program, {"--install", "--chromium-id", "chrome-extension://x/"}), 1);
  EXPECT_EQ(RunTool(program, {"--install", "--bogus"}), 2);

  // Twice again: uninstalling what is gone is no error.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(RunTool(program, {"--uninstall"}), 0);
    for (const auto& spot : spots) {
      EXPECT_FALSE(Exists(spot.file)) << spot.file;
      EXPECT_FALSE(Exists(spot.file + ".new")) << spot.file;
#if defined(_WIN32)
      std::string value;
      EXPECT_FALSE(RegistryValue(spot.key, &value)) << spot.key;
#endif
    }
    EXPECT_FALSE(ServesChromium(program, otherId));
  }
}

}  // namespace
}  // namespace zl::test
