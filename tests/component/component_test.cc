// The library as the browser's component manager sees it: loaded by file name, the module
// record read, instances created and their methods called by slot index.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "component_host.h"
#include "host/xpcom_glue.h"  // the host string the interface methods take
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace zl::test {
namespace {

using HostString = host::nsACString;
using Bool = int32_t;

constexpr nsresult kOk = 0;
constexpr nsresult kNoInterface = 0x80004002u;
constexpr nsresult kNoAggregation = 0x80040110u;
constexpr nsresult kFactoryNotRegistered = 0x80040154u;
const std::string kContract = std::string("@") + ZL_MAKER_DOMAIN + "/XPCOM/Zephlock;1";
constexpr ComponentId kOther = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};

class Component : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
#if !defined(_WIN32)
    // Sealed data needs a per-user key; keep it out of the real home folder.
    home_ = new TempDir();
    setenv("XDG_DATA_HOME", home_->path().c_str(), 1);
#endif
    host_ = new ComponentHost(LibraryPath());
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
    delete home_;
    home_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(host_->loaded()) << LibraryPath();
    ASSERT_NE(host_->record(), nullptr);
  }
  // A fresh instance as iZephlock; the test releases it.
  void* NewInstance() {
    void* p = nullptr;
    EXPECT_EQ(host_->CreateInstance(kZephlockClass, nullptr, kZephlockInterface, &p), kOk);
    return p;
  }
  static ComponentHost* host_;
  static TempDir* home_;
};
ComponentHost* Component::host_ = nullptr;
TempDir* Component::home_ = nullptr;

TEST_F(Component, RecordShape) {
  const ModuleView& r = *host_->record();
  EXPECT_EQ(r.version, 2u);
  ASSERT_NE(r.classes, nullptr);
  ASSERT_NE(r.classes[0].cid, nullptr);
  EXPECT_TRUE(*r.classes[0].cid == kZephlockClass);
  EXPECT_FALSE(r.classes[0].service);
  EXPECT_EQ(r.classes[0].getFactoryProc, nullptr);
  EXPECT_NE(r.classes[0].constructorProc, nullptr);
  EXPECT_EQ(r.classes[1].cid, nullptr);
  EXPECT_EQ(r.classes[1].constructorProc, nullptr);
  ASSERT_NE(r.contracts, nullptr);
  ASSERT_NE(r.contracts[0].contractid, nullptr);
  EXPECT_EQ(r.contracts[0].contractid, kContract);
  EXPECT_TRUE(*r.contracts[0].cid == kZephlockClass);
  EXPECT_EQ(r.contracts[1].contractid, nullptr);
  EXPECT_EQ(r.contracts[1].cid, nullptr);
  ASSERT_NE(r.categories, nullptr);  // present but empty
  EXPECT_EQ(r.categories[0].category, nullptr);
  EXPECT_EQ(r.getFactoryProc, nullptr);
  EXPECT_EQ(r.loadProc, nullptr);
  EXPECT_EQ(r.unloadProc, nullptr);
}

// Every route to a new instance: the record by class id and by contract id, and the older
// module's factory. Each hands out a fresh instance with a count of 1, for either interface.
TEST_F(Component, CreatesFreshInstancesEveryWay) {
  for (const ComponentId* iid : {&kZephlockInterface, &kSupports}) {
    void* a = nullptr;
    void* b = nullptr;
    void* c = nullptr;
    ASSERT_EQ(host_->CreateInstance(kZephlockClass, nullptr, *iid, &a), kOk);
    ASSERT_EQ(host_->CreateInstanceByContractID(kContract.c_str(), nullptr, *iid, &b), kOk);
    ASSERT_EQ(host_->CreateInstanceThroughModule(kZephlockClass, nullptr, *iid, &c), kOk);
    ASSERT_TRUE(a && b && c);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    for (void* p : {a, b, c}) {
      EXPECT_EQ(AddRefOf(p), 2u);
      EXPECT_EQ(ReleaseOf(p), 1u);
      EXPECT_EQ(ReleaseOf(p), 0u);  // deleted here
    }
  }
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(host_->CreateInstance(kOther, nullptr, kZephlockInterface, &p), kFactoryNotRegistered);
  EXPECT_EQ(host_->CreateInstanceByContractID("@example.org/other;1", nullptr, kSupports, &p), kFactoryNotRegistered);
  EXPECT_EQ(host_->CreateInstanceThroughModule(kOther, nullptr, kSupports, &p), kFactoryNotRegistered);
  EXPECT_EQ(p, nullptr);
}

TEST_F(Component, RefusesAggregationAndUnknownInterfaces) {
  int outerObject = 0;
  void* outer = &outerObject;
  for (int route = 0; route < 3; ++route) {
    auto create = [&](void* o, const ComponentId& iid, void** r) {
      if (route == 0) return host_->CreateInstance(kZephlockClass, o, iid, r);
      if (route == 1) return host_->CreateInstanceByContractID(kContract.c_str(), o, iid, r);
      return host_->CreateInstanceThroughModule(kZephlockClass, o, iid, r);
    };
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(create(outer, kZephlockInterface, &p), kNoAggregation) << route;
    EXPECT_EQ(p, nullptr);
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(create(nullptr, kOther, &p), kNoInterface) << route;
    EXPECT_EQ(p, nullptr);
    p = reinterpret_cast<void*>(1);
    EXPECT_EQ(create(nullptr, kFactory, &p), kNoInterface) << route;
    EXPECT_EQ(p, nullptr);
  }
}

TEST_F(Component, QueryInterfaceAndCounting) {
  void* obj = NewInstance();
  ASSERT_NE(obj, nullptr);
  void* same = nullptr;
  EXPECT_EQ(QueryInterfaceOf(obj, kSupports, &same), kOk);
  EXPECT_EQ(same, obj);  // one pointer serves both interfaces
  EXPECT_EQ(QueryInterfaceOf(obj, kZephlockInterface, &same), kOk);
  EXPECT_EQ(same, obj);
  EXPECT_EQ(AddRefOf(obj), 4u);  // 1 + two successful queries + this one
  void* none = obj;
  EXPECT_EQ(QueryInterfaceOf(obj, kOther, &none), kNoInterface);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(ReleaseOf(obj), 3u);
  EXPECT_EQ(ReleaseOf(obj), 2u);
  EXPECT_EQ(ReleaseOf(obj), 1u);
  EXPECT_EQ(ReleaseOf(obj), 0u);
}

TEST_F(Component, OlderModuleInterface) {
  void* module = nullptr;
  ASSERT_EQ(host_->GetLegacyModule(&module), kOk);
  ASSERT_NE(module, nullptr);
  void* same = nullptr;
  EXPECT_EQ(QueryInterfaceOf(module, kLegacyModule, &same), kOk);
  EXPECT_EQ(same, module);
  EXPECT_EQ(QueryInterfaceOf(module, kSupports, &same), kOk);
  EXPECT_EQ(ReleaseOf(module), 2u);
  EXPECT_EQ(ReleaseOf(module), 1u);  // the host's own reference remains
  EXPECT_EQ(QueryInterfaceOf(module, kZephlockInterface, &same), kNoInterface);
  EXPECT_EQ(same, nullptr);

  // CanUnload (slot 6): never.
  Bool canUnload = 1;
  EXPECT_EQ(CallSlot(module, 6, static_cast<void*>(nullptr), &canUnload), kOk);
  EXPECT_EQ(canUnload, 0);
  // UnregisterSelf (slot 5): not supported.
  EXPECT_NE(CallSlot(module, 5, static_cast<void*>(nullptr), static_cast<void*>(nullptr), "loader"), kOk);

  nsresult status = 1;
  std::vector<Registration> regs = host_->RegisterThroughModule(&status);
  EXPECT_EQ(status, kOk);
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_TRUE(regs[0].cid == kZephlockClass);
  EXPECT_EQ(regs[0].className, "");
  EXPECT_FALSE(regs[0].hasContract);
  EXPECT_TRUE(regs[1].cid == kZephlockClass);
  EXPECT_EQ(regs[1].className, "");
  ASSERT_TRUE(regs[1].hasContract);
  EXPECT_EQ(regs[1].contract, kContract);
  for (const auto& r : regs) EXPECT_EQ(r.location, static_cast<void*>(host_));

  // A second NSGetModule gives a second adapter with its own count.
  using GetModuleFn = nsresult (*)(void*, void*, void**);
  platform::DynamicLibrary again(LibraryPath());
  auto getModule = again.get<GetModuleFn>("NSGetModule");
  ASSERT_NE(getModule, nullptr);
  void* second = nullptr;
  ASSERT_EQ(getModule(nullptr, nullptr, &second), kOk);
  EXPECT_NE(second, module);
  EXPECT_EQ(ReleaseOf(second), 0u);
}

// The methods this build answers with fixed values, called through their slots.
TEST_F(Component, StubMethodsThroughSlots) {
  void* obj = NewInstance();
  ASSERT_NE(obj, nullptr);
  HostString a, b, c, d, e;
  a.Assign("some input");
  Bool flag = 7;
  EXPECT_EQ(CallSlot(obj, 26, &a, &b, &flag), kOk);  // SendNamedPipeMessage
  EXPECT_EQ(flag, 1);
  HostString fresh;
  EXPECT_EQ(CallSlot(obj, 36, &fresh), kOk);  // getappdatapath
  EXPECT_TRUE(fresh.IsEmpty());
  EXPECT_EQ(CallSlot(obj, 37, &a, &fresh), kOk);  // read_file
  EXPECT_TRUE(fresh.IsEmpty());
  EXPECT_EQ(CallSlot(obj, 38, &a, &b), kOk);  // write_file
  flag = 7;
  EXPECT_EQ(CallSlot(obj, 39, &flag), kOk);  // zlvt_supported
  EXPECT_EQ(flag, 0);
  flag = 7;
  EXPECT_EQ(CallSlot(obj, 40, &a, &b, &c, &d, &e, &flag), kOk);  // zlvt_store_data
  EXPECT_EQ(flag, 0);
  flag = 7;
  EXPECT_EQ(CallSlot(obj, 41, &flag), kOk);  // zlvt_has_data
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(CallSlot(obj, 42, &a, &b, &c, &d, &e, &fresh), kOk);  // zlvt_verify_user
  EXPECT_TRUE(fresh.IsEmpty());
  flag = 7;
  EXPECT_EQ(CallSlot(obj, 43, &a, &flag), kOk);  // zlvt_verify_file_contents
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(CallSlot(obj, 44), kOk);  // zlvt_setup_if
  EXPECT_EQ(ReleaseOf(obj), 0u);
}

std::string TakeOut(char* s) {
  if (!s) return "<null>";
  std::string text(s);
  std::free(s);  // the library's string allocator uses the C heap
  return text;
}

TEST_F(Component, CryptoMethodsThroughSlots) {
  void* obj = NewInstance();
  ASSERT_NE(obj, nullptr);
  char* out = nullptr;
  EXPECT_EQ(CallSlot(obj, 9, "abc", &out), kOk);  // xCryptoSHA256
  EXPECT_EQ(TakeOut(out), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  EXPECT_EQ(CallSlot(obj, 8, "616263", &out), kOk);  // xCryptoHash
  EXPECT_EQ(TakeOut(out), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  EXPECT_EQ(CallSlot(obj, 11, "4", &out), kOk);  // xCryptoHex2Bin: nothing decodes
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CallSlot(obj, 10, "j", &out), kOk);  // xCryptoBin2Hex
  EXPECT_EQ(TakeOut(out), "6A");

  const char* key = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";
  EXPECT_EQ(CallSlot(obj, 12, key, "48656C6C6F", &out), kOk);  // xCryptoEncrypt
  std::string cipher = TakeOut(out);
  EXPECT_EQ(CallSlot(obj, 13, key, cipher.c_str(), &out), kOk);  // xCryptoDecrypt
  EXPECT_EQ(TakeOut(out), "48656C6C6F");

  HostString plain, text;
  plain.Assign("correct horse");
  EXPECT_EQ(CallSlot(obj, 5, key, static_cast<const HostString*>(&plain), &out), kOk);  // encryptcbc
  std::string cbc = TakeOut(out);
  ASSERT_FALSE(cbc.empty());
  EXPECT_EQ(cbc[0], '!');
  EXPECT_EQ(CallSlot(obj, 6, key, cbc.c_str(), &text), kOk);  // decryptcbc
  EXPECT_EQ(text.str(), "correct horse");
  Bool isCbc = 0;
  EXPECT_EQ(CallSlot(obj, 7, cbc.c_str(), &isCbc), kOk);  // iscbcencrypted
  EXPECT_NE(isCbc, 0);

  HostString password, salt, derived;
  password.Assign("cGFzc3dk");                                                             // "passwd"
  salt.Assign("c2FsdA==");                                                                 // "salt"
  EXPECT_EQ(CallSlot(obj, 73, &password, &salt, int32_t{1}, int32_t{99}, &derived), kOk);  // pbkdf2
  EXPECT_EQ(derived.str(), "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");

  HostString secret, sealed, opened;
  secret.Assign(std::string("kept\0dropped", 12));
  EXPECT_EQ(CallSlot(obj, 23, &secret, &sealed), kOk);  // protect_data
  ASSERT_FALSE(sealed.IsEmpty());
  EXPECT_EQ(CallSlot(obj, 24, &sealed, &opened), kOk);  // unprotect_data
  EXPECT_EQ(opened.str(), "kept");
  EXPECT_EQ(ReleaseOf(obj), 0u);
}

}  // namespace
}  // namespace zl::test
