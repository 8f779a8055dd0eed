// Our own host strings and the helpers the methods use, in a process without a component host:
// everything stays on our side, and our functions keep their hands off objects that are not
// our own containers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/module.h"
#include "host/zephlock.h"

namespace zl::host {
namespace {

struct OwnString {
  nsCStringContainer s;
  OwnString() { NS_CStringContainerInit(s); }
  ~OwnString() { NS_CStringContainerFinish(s); }
};

TEST(HostStrings, HelpersReadAndFillWholeStrings) {
  OwnString in, out;
  const std::string bytes("ab\0cd", 5);
  AssignHostString(in.s, bytes);
  EXPECT_EQ(ReadHostString(in.s), bytes);
  EXPECT_EQ(ReadHostSecret(in.s), bytes);
  const char* data = nullptr;
  EXPECT_EQ(NS_CStringGetData(in.s, &data), 5u);
  EXPECT_EQ(data[5], '\0');
  AssignHostString(out.s, "first");
  AssignHostString(out.s, std::string("x"));  // replaced, not appended
  EXPECT_EQ(ReadHostString(out.s), "x");
  AssignHostString(out.s, std::string());
  EXPECT_TRUE(out.s.IsEmpty());
  char* dup = nullptr;
  dup = DupString(bytes, &dup);  // a C string out ends at the first zero byte
  ASSERT_NE(dup, nullptr);
  EXPECT_STREQ(dup, "ab");
  PL_strfree(dup);
}

// What a host's string object could look like: bytes our functions must neither trust nor touch.
TEST(HostStrings, OwnFunctionsLeaveForeignObjectsAlone) {
  unsigned char foreign[32];
  std::memset(foreign, 0x5C, sizeof foreign);
  unsigned char before[sizeof foreign];
  std::memcpy(before, foreign, sizeof foreign);
  auto& str = reinterpret_cast<nsACString&>(foreign);
  EXPECT_NE(NS_CStringSetData(str, "text"), NS_OK);
  const char* data = nullptr;
  EXPECT_EQ(NS_CStringGetData(str, &data), 0u);
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(data, "");
  AssignHostString(str, "text");
  EXPECT_EQ(ReadHostString(str), "");
  NS_CStringContainerFinish(reinterpret_cast<nsCStringContainer&>(foreign));
  EXPECT_EQ(std::memcmp(foreign, before, sizeof foreign), 0);

  // A finished container is no longer ours either.
  nsCStringContainer done;
  NS_CStringContainerInit(done);
  NS_CStringSetData(done, "gone");
  NS_CStringContainerFinish(done);
  EXPECT_NE(NS_CStringSetData(done, "again"), NS_OK);
  EXPECT_EQ(NS_CStringGetData(done, &data), 0u);
}

// Creating the component where no host provides string functions keeps ours: the methods then
// work on our own containers and allocate with our own allocator.
TEST(HostStrings, WithoutAHostTheComponentKeepsOurOwn) {
  void* result = nullptr;
  ASSERT_EQ(ZephlockConstructor(nullptr, kZephlockIID, &result), NS_OK);
  EXPECT_FALSE(UsingHostStringApi());
  auto* instance = static_cast<zephlock*>(static_cast<iZephlock*>(result));
  OwnString password, salt, derived;
  NS_CStringSetData(password.s, "cGFzc3dk");
  NS_CStringSetData(salt.s, "c2FsdA==");
  EXPECT_EQ(instance->pbkdf2(password.s, salt.s, 1, 99, derived.s), NS_OK);
  EXPECT_EQ(derived.s.str(), "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
  char* out = nullptr;
  EXPECT_EQ(instance->xCryptoSHA256("abc", &out), NS_OK);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out).substr(0, 8), "BA7816BF");
  PL_strfree(out);
  EXPECT_EQ(instance->Release(), 0u);
}

}  // namespace
}  // namespace zl::host
