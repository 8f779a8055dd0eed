// A host whose string functions cannot be found (only its runtime library is in the process):
// the component refuses to be created and says why on the standard error, rather than running
// on our own string functions, which would read the host's strings as empty.
#include <gtest/gtest.h>

#include <string>

#include "component_host.h"
#include "support/test_paths.h"
#include "xpcom_host.h"

namespace zl::test {
namespace {

TEST(PartialHost, ComponentIsRefusedWithALogLine) {
  ComponentHost host(LibraryPath());
  ASSERT_TRUE(host.loaded()) << LibraryPath();
  for (int attempt = 0; attempt < 2; ++attempt) {
    void* p = nullptr;
    testing::internal::CaptureStderr();
    nsresult rv = host.CreateInstance(kZephlockClass, nullptr, kZephlockInterface, &p);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rv, 0x80004005u);  // failure
    EXPECT_EQ(p, nullptr);
    EXPECT_NE(
        log.find("the host's string functions were not found (0 of 4 string functions, 3 of 3 allocator functions)"),
        std::string::npos)
        << log;
  }
  EXPECT_EQ(xpcomhost_Violations(), 0) << xpcomhost_LastViolation();
}

}  // namespace
}  // namespace zl::test
