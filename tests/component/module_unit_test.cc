// The constructor procedure and the module adapter inside the library, with every allocation
// counted: a refused creation must leave nothing alive.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "host/module.h"
#include "host/zephlock.h"
#include "zlxpcom.h"

namespace {
// Goes up in both forms of operator new below and down in Release, so the difference between two
// readings is the number of blocks still held. Each test compares against a reading of its own,
// because gtest has blocks alive too. Memory taken straight from malloc is not counted.
std::atomic<long> liveAllocations{0};
}  // namespace

void* operator new(std::size_t n) {
  // malloc(0) may return null, which would look like exhausted memory, so a zero-size request asks
  // for one byte.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  ++liveAllocations;
  return p;
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(n ? n : 1);
  if (p) ++liveAllocations;
  return p;
}
namespace {
void Release(void* p) noexcept {
  // Deleting null is legal and was never counted by new, so it must not lower the count.
  if (p) --liveAllocations;
  std::free(p);
}
}  // namespace
void operator delete(void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace zl::host {
namespace {

constexpr nsIID kOther = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

TEST(ZephlockConstructor, RefusedInterfaceLeavesNothingAlive) {
  // A non-null start value proves that the constructor itself writes null on refusal; an untouched
  // slot would still hold 1.
  void* result = reinterpret_cast<void*>(1);
  long before = liveAllocations;
  EXPECT_EQ(ZephlockConstructor(nullptr, kOther, &result), NS_ERROR_NO_INTERFACE);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(liveAllocations, before);

  // Lives on the stack, so the first reading stays valid as the baseline. Its count of 0 at the
  // end shows that the refusal kept no reference to it.
  zephlock outer;
  result = reinterpret_cast<void*>(1);
  EXPECT_EQ(ZephlockConstructor(&outer, kZephlockIID, &result), NS_ERROR_NO_AGGREGATION);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(liveAllocations, before);
  EXPECT_EQ(outer.refCount(), 0u);
}

TEST(ZephlockConstructor, GrantedInterfaceHoldsTheOnlyReference) {
  for (const nsIID* iid : {&kZephlockIID, &kSupportsIID}) {
    long before = liveAllocations;
    void* result = nullptr;
    ASSERT_EQ(ZephlockConstructor(nullptr, *iid, &result), NS_OK);
    // The void pointer is read as an iZephlock pointer for both IIDs, then cast down, so that any
    // offset between base and object is applied.
    auto* instance = static_cast<zephlock*>(static_cast<iZephlock*>(result));
    EXPECT_EQ(instance->refCount(), 1u);
    EXPECT_EQ(liveAllocations, before + 1);
    EXPECT_EQ(instance->Release(), 0u);
    EXPECT_EQ(liveAllocations, before);
  }
}

TEST(ModuleAdapter, ReleasedAdapterAndFactoriesAreFreed) {
  long before = liveAllocations;
  void* raw = nullptr;
  ASSERT_EQ(NSGetModule(nullptr, nullptr, &raw), NS_OK);
  auto* module = static_cast<nsIModule*>(raw);
  void* factory = nullptr;
  ASSERT_EQ(module->GetClassObject(nullptr, kZephlockCID, kFactoryIID, &factory), NS_OK);
  void* instance = nullptr;
  EXPECT_EQ(static_cast<nsIFactory*>(factory)->CreateInstance(nullptr, kOther, &instance), NS_ERROR_NO_INTERFACE);
  EXPECT_EQ(instance, nullptr);
  EXPECT_EQ(static_cast<nsIFactory*>(factory)->Release(), 0u);
  // The variable still holds the factory released above, so the null check that follows shows that
  // the refusal overwrote it.
  EXPECT_EQ(module->GetClassObject(nullptr, kZephlockCID, kOther, &factory), NS_ERROR_NO_INTERFACE);
  EXPECT_EQ(factory, nullptr);
  EXPECT_EQ(module->Release(), 0u);
  EXPECT_EQ(liveAllocations, before);
}

TEST(ModuleEntryPoints, NullResultLocationsFailCleanly) {
  long before = liveAllocations;
  EXPECT_NE(NSGetModule(nullptr, nullptr, nullptr), NS_OK);
  EXPECT_NE(ZephlockConstructor(nullptr, kZephlockIID, nullptr), NS_OK);
  EXPECT_EQ(liveAllocations, before);
}

TEST(ModuleRecord, NSModuleIsTheRecord) {
  EXPECT_EQ(NSModule, static_cast<const void*>(&kZephlockModule));
  EXPECT_STREQ(kZephlockContractID, "@" ZL_MAKER_DOMAIN "/XPCOM/Zephlock;1");
}

}  // namespace
}  // namespace zl::host
