// Identity and life of the service class: interface query, reference counting and the
// static instance behind the exports.
#include <gtest/gtest.h>

#include "host/zephlock.h"

namespace {

using namespace zl::host;

constexpr nsIID kOtherIID = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

// Heap instances are deleted by their last Release; the sanitizer build catches a second delete.
TEST(ServiceCore, QueryInterfaceAnswersBothIdsWithTheSamePointer) {
  auto* obj = new zephlock;
  obj->AddRef();
  void* a = nullptr;
  void* b = nullptr;
  EXPECT_EQ(obj->QueryInterface(kZephlockIID, &a), NS_OK);
  EXPECT_EQ(obj->QueryInterface(kSupportsIID, &b), NS_OK);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, static_cast<iZephlock*>(obj));
  EXPECT_EQ(obj->refCount(), 3u);
  void* c = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(obj->QueryInterface(kOtherIID, &c), NS_ERROR_NO_INTERFACE);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(obj->refCount(), 3u);
  EXPECT_EQ(obj->Release(), 2u);
  EXPECT_EQ(obj->Release(), 1u);
  EXPECT_EQ(obj->Release(), 0u);  // deleted here, once
}

TEST(ServiceCore, AddRefAndReleaseReturnTheNewCount) {
  auto* obj = new zephlock;
  EXPECT_EQ(obj->AddRef(), 1u);
  EXPECT_EQ(obj->AddRef(), 2u);
  EXPECT_EQ(obj->Release(), 1u);
  EXPECT_EQ(obj->Release(), 0u);
}

TEST(ServiceCore, ExportsNeverCountTheStaticInstance) {
  // The static instance exists before any code runs and the exports call it without counting.
  EXPECT_EQ(ServiceCore.refCount(), 0u);
  PRBool b = 0;
  ServiceCore.zephlock::iscbcencrypted("!x", &b);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(ServiceCore.refCount(), 0u);
}

TEST(ServiceCore, StubMethodsAnswerNsOkWithFixedValues) {
  zephlock obj;
  nsCStringContainer in, out;
  NS_CStringContainerInit(in);
  NS_CStringContainerInit(out);
  NS_CStringSetData(in, "x");
  PRBool b = 7;
  EXPECT_EQ(obj.SendNamedPipeMessage(in, in, &b), NS_OK);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(obj.zlvt_supported(&b), NS_OK);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(obj.getappdatapath(out), NS_OK);
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_EQ(obj.zlvt_verify_user(in, in, in, in, in, out), NS_OK);
  EXPECT_TRUE(out.IsEmpty());
  NS_CStringContainerFinish(in);
  NS_CStringContainerFinish(out);
}

TEST(HostStrings, SetDataCopiesUpToTheNulOrTheGivenLength) {
  nsCStringContainer s;
  NS_CStringContainerInit(s);
  NS_CStringSetData(s, "abc\0def", PR_UINT32_MAX);
  EXPECT_EQ(s.str(), "abc");
  NS_CStringSetData(s, "abc\0def", 7);
  EXPECT_EQ(s.str().size(), 7u);
  NS_CStringSetData(s, nullptr);
  const char* data = nullptr;
  EXPECT_EQ(NS_CStringGetData(s, &data), 0u);
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(data, "");
  NS_CStringContainerFinish(s);
}

}  // namespace
