// A host call that reaches the component while a zl_* export runs on the same thread (the
// export's modal loop dispatches the host's events): each string and each `string` result keeps
// to the side it belongs to. This program is a host: it links the host double's component and
// runtime libraries, and the library's code directly, to stand in the export's frame.
#include <gtest/gtest.h>

#include <string>

#include "host/module.h"
#include "host/zephlock.h"
#include "xpcom_host.h"

namespace zl::host {
namespace {

const char kKey[] = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";

// A string object of the host's.
class HostsString {
 public:
  explicit HostsString(const std::string& value = std::string()) {
    ::NS_CStringContainerInit(&s_);
    ::NS_CStringSetData(&s_, value.data(), static_cast<uint32_t>(value.size()));
  }
  ~HostsString() { ::NS_CStringContainerFinish(&s_); }
  std::string Get() const {
    const char* data = nullptr;
    uint32_t n = ::NS_CStringGetData(&s_, &data, nullptr);
    return data ? std::string(data, n) : std::string("<null>");
  }
  nsACString& str() { return *reinterpret_cast<nsACString*>(static_cast<void*>(&s_)); }

 private:
  xpcomhost_cstring s_;
};

TEST(NestedHostCall, HostCallInsideAnExportKeepsToEachSide) {
  void* result = nullptr;
  ASSERT_EQ(ZephlockConstructor(nullptr, kZephlockIID, &result), NS_OK);
  ASSERT_TRUE(UsingHostStringApi());
  auto* instance = static_cast<zephlock*>(static_cast<iZephlock*>(result));
  const int violations = xpcomhost_Violations();
  const long blocks = xpcomhost_LiveBlocks();
  {
    // An export's frame: its own string in, its result slot named.
    nsCStringContainer exportText;
    NS_CStringContainerInit(exportText);
    NS_CStringSetData(exportText, "export text");
    char* exportOut = nullptr;
    ExportResultSlot exportSlot(&exportOut);

    // Its modal loop runs the host's call on this thread.
    {
      HostsString text("host text"), plain;
      char* hostOut = nullptr;
      EXPECT_EQ(instance->encryptcbc(kKey, text.str(), &hostOut), NS_OK);
      ASSERT_NE(hostOut, nullptr);
      EXPECT_EQ(instance->decryptcbc(kKey, hostOut, plain.str()), NS_OK);
      EXPECT_EQ(plain.Get(), "host text");
      ::PL_strfree(hostOut);  // the host's allocator: a block of ours would be a violation
      EXPECT_EQ(xpcomhost_Violations(), violations) << xpcomhost_LastViolation();
    }

    // The export's own call, after the loop, stays on our side.
    EXPECT_EQ(instance->encryptcbc(kKey, exportText, &exportOut), NS_OK);
    ASSERT_NE(exportOut, nullptr);
    nsCStringContainer exportPlain;
    NS_CStringContainerInit(exportPlain);
    EXPECT_EQ(instance->decryptcbc(kKey, exportOut, exportPlain), NS_OK);
    EXPECT_EQ(exportPlain.str(), "export text");
    PL_strfree(exportOut);  // our allocator
    NS_CStringContainerFinish(exportPlain);
    NS_CStringContainerFinish(exportText);
  }
  EXPECT_EQ(xpcomhost_Violations(), violations) << xpcomhost_LastViolation();
  EXPECT_EQ(xpcomhost_LiveBlocks(), blocks);
  EXPECT_EQ(instance->Release(), 0u);
}

// Result slots nest and name only themselves: an inner export's slot ends with it.
TEST(NestedHostCall, ResultSlotsNest) {
  char* outer = nullptr;
  char* inner = nullptr;
  char* host = nullptr;
  ExportResultSlot outerSlot(&outer);
  EXPECT_TRUE(IsExportResultSlot(&outer));
  {
    ExportResultSlot innerSlot(&inner);
    EXPECT_TRUE(IsExportResultSlot(&inner));
    EXPECT_TRUE(IsExportResultSlot(&outer));
  }
  EXPECT_FALSE(IsExportResultSlot(&inner));
  EXPECT_TRUE(IsExportResultSlot(&outer));
  EXPECT_FALSE(IsExportResultSlot(&host));
}

}  // namespace
}  // namespace zl::host
