// The host's module description and the older module interfaces, as this library presents
// them. These are our own declarations of the shapes the browser's component manager reads;
// only their in-memory layout and slot order matter to the host.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/xpcom_glue.h"

namespace zl::host {

constexpr nsresult NS_ERROR_NOT_IMPLEMENTED = 0x80004001u;
constexpr nsresult NS_ERROR_FACTORY_NOT_REGISTERED = 0x80040154u;
constexpr nsresult NS_ERROR_NULL_POINTER = 0x80004003u;

class nsIFactory;
struct ModuleRecord;

// Creates an instance for |iid|; |outer| is the aggregating object, if any.
using ConstructorProcPtr = nsresult (*)(nsISupports* outer, const nsIID& iid, void** result);
// A record may name a factory lookup instead of a constructor; this library does not.
using GetFactoryProcPtr = nsIFactory* (*)(const ModuleRecord& module, const void* entry);
using LoadFuncPtr = nsresult (*)();
using UnloadFuncPtr = void (*)();

// The module description read by hosts of the current scheme (version 2). Tables end with an
// all-null entry.
struct ModuleRecord {
  static constexpr uint32_t kVersion = 2;

  struct CIDEntry {
    const nsCID* cid;
    bool service;
    GetFactoryProcPtr getFactoryProc;
    ConstructorProcPtr constructorProc;
  };
  struct ContractIDEntry {
    const char* contractid;
    const nsCID* cid;
  };
  struct CategoryEntry {
    const char* category;
    const char* entry;
    const char* value;
  };

  uint32_t mVersion;
  const CIDEntry* mCIDs;
  const ContractIDEntry* mContractIDs;
  const CategoryEntry* mCategoryEntries;
  GetFactoryProcPtr getFactoryProc;
  LoadFuncPtr loadProc;
  UnloadFuncPtr unloadProc;
};

// {00000001-0000-0000-C000-000000000046}
constexpr nsIID kFactoryIID = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {7392D032-5371-11D3-994E-00805FD26FEE}
constexpr nsIID kModuleIID = {0x7392D032, 0x5371, 0x11D3, {0x99, 0x4E, 0x00, 0x80, 0x5F, 0xD2, 0x6F, 0xEE}};
// {2417CBFE-65AD-48A6-B4B6-EB84DB174392}
constexpr nsIID kComponentRegistrarIID = {0x2417CBFE, 0x65AD, 0x48A6, {0xB4, 0xB6, 0xEB, 0x84, 0xDB, 0x17, 0x43, 0x92}};

// A class object: makes instances of one class.
class nsIFactory : public nsISupports {
 public:
  virtual nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) = 0;
  virtual nsresult LockFactory(PRBool lock) = 0;

 protected:
  ~nsIFactory() = default;
};

// The older module interface: what NSGetModule hands out.
class nsIModule : public nsISupports {
 public:
  virtual nsresult GetClassObject(nsISupports* compMgr, const nsCID& cid, const nsIID& iid, void** result) = 0;
  virtual nsresult RegisterSelf(nsISupports* compMgr, nsISupports* location, const char* loaderStr,
                                const char* type) = 0;
  virtual nsresult UnregisterSelf(nsISupports* compMgr, nsISupports* location, const char* loaderStr) = 0;
  virtual nsresult CanUnload(nsISupports* compMgr, PRBool* result) = 0;

 protected:
  ~nsIModule() = default;
};

// The part of the host's component registrar that self-registration uses, in its slot order.
class nsIComponentRegistrar : public nsISupports {
 public:
  virtual nsresult AutoRegister(nsISupports* location) = 0;
  virtual nsresult AutoUnregister(nsISupports* location) = 0;
  virtual nsresult RegisterFactory(const nsCID& cid, const char* className, const char* contractID,
                                   nsIFactory* factory) = 0;
  virtual nsresult UnregisterFactory(const nsCID& cid, nsIFactory* factory) = 0;
  virtual nsresult RegisterFactoryLocation(const nsCID& cid, const char* className, const char* contractID,
                                           nsISupports* location, const char* loaderStr, const char* type) = 0;

 protected:
  ~nsIComponentRegistrar() = default;
};

// Presents a module record through the older module interface. Its count is atomic: the host
// may hold it from more than one thread.
class GenericModule final : public nsIModule {
 public:
  explicit GenericModule(const ModuleRecord* record) : record_(record), refCount_(0) {}

  nsresult QueryInterface(const nsIID& iid, void** result) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // Hands out a class object for |cid| when the record names a constructor for it.
  nsresult GetClassObject(nsISupports* compMgr, const nsCID& cid, const nsIID& iid, void** result) override;
  // Registers every class id (empty class name, no contract id) and every contract id with the
  // host's registrar at |location|; the record has no categories.
  nsresult RegisterSelf(nsISupports* compMgr, nsISupports* location, const char* loaderStr, const char* type) override;
  // Not supported.
  nsresult UnregisterSelf(nsISupports* compMgr, nsISupports* location, const char* loaderStr) override;
  // Always answers false: the module is never unloaded.
  nsresult CanUnload(nsISupports* compMgr, PRBool* result) override;

 private:
  ~GenericModule() = default;

  const ModuleRecord* record_;
  std::atomic<uint32_t> refCount_;
};

}  // namespace zl::host
