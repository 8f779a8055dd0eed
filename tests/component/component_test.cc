// The library as the browser's component manager sees it: loaded by file name, the module
// record read, instances created and their methods called by slot index. This program is the
// host: it links the host double, whose strings and string allocator the component must use
// (and whose records show any string or block of the wrong side).
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "component_host.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "xpcom_host.h"

namespace zl::test {
namespace {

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
    violations_ = xpcomhost_Violations();
    blocks_ = xpcomhost_LiveBlocks();
  }
  // Whatever a test did, the host saw no string or block of the wrong side and got every block
  // of its heap back.
  void TearDown() override {
    EXPECT_EQ(xpcomhost_Violations(), violations_) << xpcomhost_LastViolation();
    EXPECT_EQ(xpcomhost_LiveBlocks(), blocks_);
  }
  // A fresh instance as iZephlock; the test releases it.
  void* NewInstance() {
    void* p = nullptr;
    EXPECT_EQ(host_->CreateInstance(kZephlockClass, nullptr, kZephlockInterface, &p), kOk);
    return p;
  }
  static ComponentHost* host_;
  static TempDir* home_;
  int violations_ = 0;
  long blocks_ = 0;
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

// A string of the host's, made, read and released only through the host's own functions.
class HostString {
 public:
  HostString() { NS_CStringContainerInit(&s_); }
  explicit HostString(const std::string& value) : HostString() { Set(value); }
  ~HostString() { NS_CStringContainerFinish(&s_); }
  HostString(const HostString&) = delete;
  HostString& operator=(const HostString&) = delete;

  void Set(const std::string& value) {
    NS_CStringSetData(&s_, value.data(), static_cast<uint32_t>(value.size()));
  }
  std::string Get() const {
    const char* data = nullptr;
    uint32_t n = NS_CStringGetData(&s_, &data, nullptr);
    return data ? std::string(data, n) : std::string("<null>");
  }
  // What a method slot takes as a host string.
  xpcomhost_cstring* p() { return &s_; }

 private:
  xpcomhost_cstring s_;
};

// A `string` result, released the host's way: a block of any other heap is a recorded violation.
std::string TakeOut(char* s) {
  if (!s) return "<null>";
  std::string text(s);
  PL_strfree(s);
  return text;
}

// The methods this build answers with fixed values, called through their slots.
TEST_F(Component, StubMethodsThroughSlots) {
  void* obj = NewInstance();
  ASSERT_NE(obj, nullptr);
  HostString a("some input"), b, c, d, e;
  Bool flag = 7;
  EXPECT_EQ(CallSlot(obj, 26, a.p(), b.p(), &flag), kOk);  // SendNamedPipeMessage
  EXPECT_EQ(flag, 1);
  HostString fresh;
  EXPECT_EQ(CallSlot(obj, 36, fresh.p()), kOk);  // getappdatapath
  EXPECT_EQ(fresh.Get(), "");
  EXPECT_EQ(CallSlot(obj, 37, a.p(), fresh.p()), kOk);  // read_file
  EXPECT_EQ(fresh.Get(), "");
  EXPECT_EQ(CallSlot(obj, 38, a.p(), b.p()), kOk);  // write_file
  flag = 7;
  EXPECT_EQ(CallSlot(obj, 39, &flag), kOk);  // zlvt_supported
  EXPECT_EQ(flag, 0);
  flag = 7;
  EXPECT_EQ(CallSlot(obj, 40, a.p(), b.p(), c.p(), d.p(), e.p(), &flag), kOk);  // zlvt_store_data
  EXPECT_EQ(flag, 0);
  flag = 7;
  EXPECT_EQ(CallSlot(obj, 41, &flag), kOk);  // zlvt_has_data
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(CallSlot(obj, 42, a.p(), b.p(), c.p(), d.p(), e.p(), fresh.p()), kOk);  // zlvt_verify_user
  EXPECT_EQ(fresh.Get(), "");
  flag = 7;
  EXPECT_EQ(CallSlot(obj, 43, a.p(), &flag), kOk);  // zlvt_verify_file_contents
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(CallSlot(obj, 44), kOk);  // zlvt_setup_if
  EXPECT_EQ(a.Get(), "some input");
  EXPECT_EQ(ReleaseOf(obj), 0u);
}

// Every `string` result comes from the host's allocator and every host string is read and filled
// through the host's functions: values prove the reads, the host's heap the allocations.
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
  EXPECT_EQ(CallSlot(obj, 11, "6A00", &out), kOk);  // xCryptoHex2Bin: cut at the zero byte
  EXPECT_EQ(TakeOut(out), "j");
  EXPECT_EQ(CallSlot(obj, 10, "j", &out), kOk);  // xCryptoBin2Hex
  EXPECT_EQ(TakeOut(out), "6A");

  const char* key = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";
  for (int slot : {12, 14}) {  // xCryptoEncrypt / xCryptoEncryptCBC, then the matching decrypt
    EXPECT_EQ(CallSlot(obj, slot, key, "48656C6C6F", &out), kOk);
    std::string cipher = TakeOut(out);
    EXPECT_EQ(CallSlot(obj, slot + 1, key, cipher.c_str(), &out), kOk);
    EXPECT_EQ(TakeOut(out), "48656C6C6F") << slot;
  }

  // Both text formats: the plaintext goes in as a host string (read whole, past a zero byte
  // only up to it) and comes back in one.
  for (int slot : {3, 5}) {  // encrypt / encryptcbc, then decrypt / decryptcbc
    HostString plain(std::string("correct horse\0staple", 20)), text;
    EXPECT_EQ(CallSlot(obj, slot, key, plain.p(), &out), kOk);
    std::string cipher = TakeOut(out);
    ASSERT_NE(cipher, "<null>") << slot;
    EXPECT_EQ(CallSlot(obj, slot + 1, key, cipher.c_str(), text.p()), kOk);
    EXPECT_EQ(text.Get().substr(0, 13), "correct horse") << slot;
    EXPECT_EQ(plain.Get(), std::string("correct horse\0staple", 20));  // inputs stay as they were
    if (slot == 5) {
      Bool isCbc = 0;
      EXPECT_EQ(CallSlot(obj, 7, cipher.c_str(), &isCbc), kOk);  // iscbcencrypted
      EXPECT_NE(isCbc, 0);
    }
  }
  // A rejected key: no string out, and the host string out stays empty.
  EXPECT_EQ(CallSlot(obj, 3, "00", HostString("x").p(), &out), kOk);
  EXPECT_EQ(out, nullptr);
  HostString untouched;
  EXPECT_EQ(CallSlot(obj, 4, "00", "AAAA", untouched.p()), kOk);
  EXPECT_EQ(untouched.Get(), "");

  HostString password("cGFzc3dk"), salt("c2FsdA=="), derived;  // "passwd", "salt"
  EXPECT_EQ(CallSlot(obj, 73, password.p(), salt.p(), int32_t{1}, int32_t{99}, derived.p()), kOk);  // pbkdf2
  EXPECT_EQ(derived.Get(), "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");
  // The output is replaced, not appended to.
  EXPECT_EQ(CallSlot(obj, 73, password.p(), salt.p(), int32_t{1}, int32_t{99}, derived.p()), kOk);
  EXPECT_EQ(derived.Get(), "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc");

  HostString secret(std::string("kept\0dropped", 12)), sealed, opened;
  EXPECT_EQ(CallSlot(obj, 23, secret.p(), sealed.p()), kOk);  // protect_data
  ASSERT_NE(sealed.Get(), "");
  EXPECT_EQ(CallSlot(obj, 24, sealed.p(), opened.p()), kOk);  // unprotect_data
  EXPECT_EQ(opened.Get(), "kept");
  EXPECT_EQ(ReleaseOf(obj), 0u);
}

// The key pair methods hand out two `string` results each, both the host's to free.
TEST_F(Component, KeyPairMethodsThroughSlots) {
  void* obj = NewInstance();
  ASSERT_NE(obj, nullptr);
  char* privateKey = nullptr;
  char* publicKey = nullptr;
  Bool ok = 0;
  ASSERT_EQ(CallSlot(obj, 16, &privateKey, &publicKey, &ok), kOk);  // xCryptoRSAGenerateKeys
  ASSERT_NE(ok, 0);
  std::string priv = TakeOut(privateKey), pub = TakeOut(publicKey);
  char* out = nullptr;
  EXPECT_EQ(CallSlot(obj, 17, priv.c_str(), &out), kOk);  // xCryptoRSAGeneratePublic
  EXPECT_EQ(TakeOut(out), pub);
  EXPECT_EQ(CallSlot(obj, 17, "not a key", &out), kOk);  // never null: an empty string
  EXPECT_EQ(TakeOut(out), "");
  const char* message = "68656C6C6F";  // "hello" in hex
  EXPECT_EQ(CallSlot(obj, 18, pub.c_str(), message, &out), kOk);  // xCryptoRSAEncrypt
  std::string cipher = TakeOut(out);
  EXPECT_EQ(CallSlot(obj, 19, priv.c_str(), cipher.c_str(), &out), kOk);  // xCryptoRSADecrypt
  EXPECT_EQ(TakeOut(out), message);
  EXPECT_EQ(CallSlot(obj, 20, priv.c_str(), message, &out), kOk);  // xCryptoRSASign
  std::string signature = TakeOut(out);
  ok = 0;
  EXPECT_EQ(CallSlot(obj, 21, pub.c_str(), signature.c_str(), message, &ok), kOk);  // xCryptoRSAVerify
  EXPECT_NE(ok, 0);

  char* wrapped = nullptr;
  char* second = nullptr;
  ok = 0;
  const char* wrapKey = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";
  ASSERT_EQ(CallSlot(obj, 22, wrapKey, &wrapped, &second, &ok), kOk);  // xGenerateKeys
  EXPECT_NE(ok, 0);
  EXPECT_NE(TakeOut(wrapped), "<null>");
  EXPECT_NE(TakeOut(second), "<null>");
  EXPECT_EQ(ReleaseOf(obj), 0u);
}

// Every other method that takes or fills a host string, called with the host's strings: each
// answers NS_OK (the resource methods may answer 1), leaves its inputs as they were and its
// outputs readable strings of the host's. What they produce is their own business; the fixture
// checks that the host saw nothing of ours. (wlan_push and run_file are left out: they start
// programs or hand the path to the shell.)
TEST_F(Component, HostStringMethodsKeepToTheHostsStrings) {
  void* obj = NewInstance();
  ASSERT_NE(obj, nullptr);
  HostString a("some input"), b("second"), c("third"), d("fourth"), e("fifth");
  HostString o1, o2, o3;
  Bool flag = 0;
  struct Call {
    int slot;
    std::function<nsresult()> run;
  };
  const std::vector<Call> calls = {
      {26, [&] { return CallSlot(obj, 26, a.p(), b.p(), &flag); }},
      {27, [&] { return CallSlot(obj, 27, a.p(), &flag); }},  // no bus joined: nothing is sent
      {30, [&] { return CallSlot(obj, 30, a.p(), b.p(), &flag); }},
      {31, [&] { return CallSlot(obj, 31, a.p(), o1.p()); }},
      {32, [&] { return CallSlot(obj, 32, a.p(), b.p(), c.p(), &flag); }},
      {33, [&] { return CallSlot(obj, 33, o1.p(), o2.p(), o3.p(), &flag); }},
      {34, [&] { return CallSlot(obj, 34, a.p(), &flag); }},
      {36, [&] { return CallSlot(obj, 36, o1.p()); }},
      {37, [&] { return CallSlot(obj, 37, a.p(), o1.p()); }},
      {38, [&] { return CallSlot(obj, 38, a.p(), b.p()); }},
      {40, [&] { return CallSlot(obj, 40, a.p(), b.p(), c.p(), d.p(), e.p(), &flag); }},
      {42, [&] { return CallSlot(obj, 42, a.p(), b.p(), c.p(), d.p(), e.p(), o1.p()); }},
      {43, [&] { return CallSlot(obj, 43, a.p(), &flag); }},
      {46, [&] { return CallSlot(obj, 46, a.p(), b.p(), c.p(), d.p(), &flag); }},
      {48, [&] { return CallSlot(obj, 48, a.p(), b.p(), c.p(), d.p(), o1.p()); }},
      {50, [&] { return CallSlot(obj, 50, a.p(), b.p(), c.p(), d.p(), &flag); }},
      {52, [&] { return CallSlot(obj, 52, a.p(), b.p(), c.p(), d.p(), o1.p()); }},
      {56, [&] { return CallSlot(obj, 56, a.p(), int32_t{-1}, o1.p()); }},
      {57, [&] { return CallSlot(obj, 57, a.p(), int32_t{0x7fffffff}, o1.p()); }},
      {58, [&] { return CallSlot(obj, 58, int32_t{-5}, "en", o1.p()); }},
      {63, [&] { return CallSlot(obj, 63, a.p(), o1.p()); }},
      {64, [&] { return CallSlot(obj, 64, a.p(), b.p(), o1.p()); }},
      {65, [&] { return CallSlot(obj, 65, a.p(), b.p(), o1.p()); }},
      {69, [&] { return CallSlot(obj, 69, o1.p()); }},
  };
  for (const Call& call : calls) {
    o1.Set("");
    o2.Set("");
    o3.Set("");
    nsresult rv = call.run();
    if (call.slot == 56 || call.slot == 57) {
      EXPECT_TRUE(rv == kOk || rv == 1u) << call.slot;
    } else {
      EXPECT_EQ(rv, kOk) << call.slot;
    }
    EXPECT_EQ(a.Get(), "some input") << call.slot;
    EXPECT_EQ(b.Get(), "second") << call.slot;
    EXPECT_EQ(e.Get(), "fifth") << call.slot;
    for (HostString* o : {&o1, &o2, &o3}) EXPECT_NE(o->Get(), "<null>") << call.slot;
    EXPECT_EQ(xpcomhost_Violations(), violations_) << call.slot << ": " << xpcomhost_LastViolation();
  }
  EXPECT_EQ(ReleaseOf(obj), 0u);
}

// The browser uses both entry points in one process: script calls the zl_* exports (through
// its FFI, from any thread) while the host calls the component. The exports keep to our own
// strings and the C heap, the component to the host's, on one thread and on two at once.
TEST_F(Component, ExportsAndComponentInOneProcess) {
  void* obj = NewInstance();  // a host has created the component: its strings are adopted
  ASSERT_NE(obj, nullptr);
  platform::DynamicLibrary lib(LibraryPath());
  using S2 = char* (*)(const char*, const char*);
  using S1 = char* (*)(const char*);
  using S4 = char* (*)(const char*, const char*, int, int);
  auto zlEncryptCbc = lib.get<S2>("zl_encryptcbc");
  auto zlDecryptCbc = lib.get<S2>("zl_decryptcbc");
  auto zlSha256 = lib.get<S1>("zl_xCryptoSHA256");
  auto zlProtect = lib.get<S1>("zl_protect_data");
  auto zlUnprotect = lib.get<S1>("zl_unprotect_data");
  auto zlPbkdf2 = lib.get<S4>("zl_pbkdf2");
  auto zlDefaultLogin = lib.get<char* (*)()>("zl_trueapi_get_default_login");
  auto zlFree = lib.get<void (*)(void*)>("zl_free");
  ASSERT_TRUE(zlEncryptCbc && zlDecryptCbc && zlSha256 && zlProtect && zlUnprotect && zlPbkdf2 && zlDefaultLogin &&
              zlFree);
  auto take = [&](char* s) {
    std::string text = s ? s : "<null>";
    zlFree(s);  // the C heap: a block of the host's here would be a fault of its own
    return text;
  };
  const char* key = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";
  const std::string kDerived = "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc";

  // One script round: every kind of result, and no block or string of the host's touched.
  auto scriptRound = [&]() -> std::string {
    std::string failures;
    auto check = [&](bool ok, const char* what) {
      if (!ok) failures += std::string(what) + " ";
    };
    std::string cipher = take(zlEncryptCbc(key, "script text"));  // H in, S out
    check(take(zlDecryptCbc(key, cipher.c_str())) == "script text", "cbc");  // X out
    check(take(zlSha256("abc")).rfind("BA7816BF", 0) == 0, "sha256");
    std::string sealed = take(zlProtect("script secret"));
    check(take(zlUnprotect(sealed.c_str())) == "script secret", "protect");
    check(take(zlPbkdf2("cGFzc3dk", "c2FsdA==", 1, 99)) == kDerived, "pbkdf2");
    take(zlDefaultLogin());  // three of our strings out, joined
    return failures;
  };
  // And one host round on the component.
  auto hostRound = [&]() -> std::string {
    std::string failures;
    char* out = nullptr;
    HostString plain("host text"), text, password("cGFzc3dk"), salt("c2FsdA=="), derived;
    CallSlot(obj, 5, key, plain.p(), &out);
    std::string cipher = TakeOut(out);
    CallSlot(obj, 6, key, cipher.c_str(), text.p());
    if (text.Get() != "host text") failures += "cbc ";
    CallSlot(obj, 73, password.p(), salt.p(), int32_t{1}, int32_t{99}, derived.p());
    if (derived.Get() != kDerived) failures += "pbkdf2 ";
    return failures;
  };

  long blocks = xpcomhost_LiveBlocks();
  EXPECT_EQ(scriptRound(), "");
  auto zlGenerateKeys = lib.get<S1>("zl_xGenerateKeys");  // two `string` results, joined
  ASSERT_NE(zlGenerateKeys, nullptr);
  EXPECT_NE(take(zlGenerateKeys(key)), "<null>");
  EXPECT_EQ(xpcomhost_LiveBlocks(), blocks);  // the exports took nothing from the host's heap
  EXPECT_EQ(hostRound(), "");
  EXPECT_EQ(scriptRound(), "");

  // Script's worker and the host's main thread at the same time.
  std::vector<std::string> workerFailures;
  std::thread worker([&] {
    for (int i = 0; i < 20; ++i) workerFailures.push_back(scriptRound());
  });
  std::vector<std::string> mainFailures;
  for (int i = 0; i < 20; ++i) mainFailures.push_back(hostRound());
  worker.join();
  for (const std::string& f : workerFailures) EXPECT_EQ(f, "");
  for (const std::string& f : mainFailures) EXPECT_EQ(f, "");
  EXPECT_EQ(ReleaseOf(obj), 0u);
}

}  // namespace
}  // namespace zl::test
