// With ZL_TEST_PORTABLE_CRYPTO=1 the whole test program runs on the portable crypto code (AES
// tables, portable SHA-256), as on a CPU without AES or SHA instructions; ctest registers that
// second run as <name>_portable. Without it the program uses what the CPU offers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "crypto/cpu_accel.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

bool PortableRequested() {
  const char* v = std::getenv("ZL_TEST_PORTABLE_CRYPTO");
  return v && std::strcmp(v, "1") == 0;
}

class PortableCrypto : public ::testing::Environment {
 public:
  void SetUp() override { zl::crypto::testing::ForcePortableCrypto(true); }
  void TearDown() override { zl::crypto::testing::ForcePortableCrypto(false); }
};

const bool kRegistered = [] {
  if (PortableRequested()) ::testing::AddGlobalTestEnvironment(new PortableCrypto);
  return true;
}();

// The run uses the path it claims to: the portable one when asked, and otherwise the
// instructions wherever the CPU reports them (read here straight from CPUID), so neither run
// quietly tests the same code twice.
TEST(CryptoPath, ThisRunUsesTheRequestedPath) {
  ASSERT_TRUE(kRegistered);
  if (PortableRequested()) {
    EXPECT_FALSE(zl::crypto::accel::HasAes());
    EXPECT_FALSE(zl::crypto::accel::HasSha256());
    return;
  }
#if defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  ASSERT_TRUE(__get_cpuid(1, &a, &b, &c, &d));
  const bool aes = (c & (1u << 25)) != 0 && (c & (1u << 19)) != 0;  // AES-NI, SSE4.1
  unsigned sha = 0;
  if (__get_cpuid_max(0, nullptr) >= 7) {
    unsigned a7 = 0, b7 = 0, c7 = 0, d7 = 0;
    __cpuid_count(7, 0, a7, b7, c7, d7);
    sha = (b7 >> 29) & 1u;
  }
  EXPECT_EQ(zl::crypto::accel::HasAes(), aes);
  EXPECT_EQ(zl::crypto::accel::HasSha256(), sha != 0 && (c & (1u << 19)) != 0);
#endif
}

}  // namespace
