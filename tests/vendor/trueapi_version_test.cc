// The card store refuses systems older than 6.1 without loading the vendor library. Under Wine
// the version a program sees is chosen per program (AppDefaults), so a child program asks.
#include <gtest/gtest.h>

#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "vendor_env.h"

namespace zl::test {
namespace {

#if defined(_WIN32)
const wchar_t kAppKey[] = L"Software\\Wine\\AppDefaults\\zl_trueapi_version_child.exe";

void ReportVersion(const wchar_t* version) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kAppKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                 static_cast<DWORD>((wcslen(version) + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

std::string AskChild() {
  ChildProcess child;
  if (!child.Start(ProgramPath("zl_trueapi_version_child"), {})) return "not started";
  std::string line;
  if (!child.WaitFor("supported=", &line, 60000)) return "no answer";
  child.Wait(60000);
  return line;
}

TEST(TrueApiVersion, SystemsOlderThan61NeverLoadTheLibrary) {
  TempDir dir;
  SetEnv("ZL_TEST_TRUEAPI_STORE", dir.Join("store.txt"));
  SetEnv("ZL_TEST_TRUEAPI_LOG", dir.Join("calls.log"));
  const struct {
    const wchar_t* version;
    const char* answer;
    bool loads;
  } cases[] = {{L"vista", "supported=0", false}, {L"winxp64", "supported=0", false}, {L"win7", "supported=1", true}};
  for (const auto& c : cases) {
    ReportVersion(c.version);
    WriteText(dir.Join("calls.log"), "");
    EXPECT_EQ(AskChild(), c.answer);
    EXPECT_EQ(ReadText(dir.Join("calls.log")).find("load") != std::string::npos, c.loads);
  }
  RegDeleteKeyW(HKEY_CURRENT_USER, kAppKey);
  UnsetEnv("ZL_TEST_TRUEAPI_STORE");
  UnsetEnv("ZL_TEST_TRUEAPI_LOG");
}
#else
// Linux reports no Windows version: the library is looked for whatever the system.
TEST(TrueApiVersion, LinuxHasNoVersionGate) {
  TempDir dir;
  SetEnv("ZL_TEST_TRUEAPI_STORE", dir.Join("store.txt"));
  ChildProcess child;
  ASSERT_TRUE(child.Start(ProgramPath("zl_trueapi_version_child"), {}));
  std::string line;
  ASSERT_TRUE(child.WaitFor("supported=", &line, 60000));
  EXPECT_EQ(line, "supported=1");
  child.Wait(60000);
}
#endif

}  // namespace
}  // namespace zl::test
