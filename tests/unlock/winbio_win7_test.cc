// The fingerprint adapter under a Windows that reports version 6.1: the stand-alone tool is
// installed but never used.
#include "winbio_fixture.h"

namespace zl::test {
namespace {

class WinbioWindows7 : public WinbioTest {};

TEST_F(WinbioWindows7, ToolPresentButTheInProcessPathIsUsed) {
  OSVERSIONINFOW v = {};
  v.dwOSVersionInfoSize = sizeof v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ASSERT_TRUE(GetVersionExW(&v));
#pragma GCC diagnostic pop
  ASSERT_EQ(v.dwMajorVersion, 6u);
  ASSERT_EQ(v.dwMinorVersion, 1u);
  SetToolSetting(L"ZLInstallDir", ImpostorFolder());
  Script({"units 1", "verify match"});
  EXPECT_TRUE(zl_winbio_store_data("seven", "", "", ""));
  Script({"units 1", "verify match"});
  EXPECT_EQ(TakeString(zl_winbio_verify_user("", "", "", "")), "seven");
  Script({"units 1", "enrolled 1"});
  EXPECT_TRUE(zl_winbio_has_fingerprints());
  EXPECT_TRUE(ImpostorRuns().empty());
  EXPECT_EQ(CountCalls("Verify session="), 2u);
}

}  // namespace
}  // namespace zl::test
