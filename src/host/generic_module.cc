/*
 * Serves the class and contract tables of a ModuleRecord through the older module interface.
 * GetClassObject finds a class id in the table and wraps its constructor procedure in a new
 * GenericFactory, whose CreateInstance forwards to that procedure. RegisterSelf walks the same
 * tables to announce their ids to the host's registrar. Modules and factories start with a count
 * of zero and delete themselves when Release brings it back to zero, so whoever creates one must
 * take a reference first.
 */
#include "host/generic_module.h"

#include <new>

namespace zl::host {

namespace {

// The class object of one record entry: a thin shell around its constructor procedure.
class GenericFactory final : public nsIFactory {
 public:
  explicit GenericFactory(ConstructorProcPtr ctor) : ctor_(ctor), refCount_(0) {}

  nsresult QueryInterface(const nsIID& iid, void** result) override {
    if (!result) return NS_ERROR_NULL_POINTER;
    if (iid.Equals(kFactoryIID) || iid.Equals(kSupportsIID)) {
      AddRef();
      *result = static_cast<nsIFactory*>(this);
      return NS_OK;
    }
    *result = nullptr;
    return NS_ERROR_NO_INTERFACE;
  }
  uint32_t AddRef() override { return ++refCount_; }
  uint32_t Release() override {
    // The new count is kept in a local because refCount_ is gone once the object deletes itself.
    uint32_t n = --refCount_;
    if (n == 0) delete this;
    return n;
  }
  nsresult CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override {
    if (!result) return NS_ERROR_NULL_POINTER;
    return ctor_(outer, iid, result);
  }
  nsresult LockFactory(PRBool) override { return NS_OK; }

 private:
  ~GenericFactory() = default;

  ConstructorProcPtr ctor_;
  std::atomic<uint32_t> refCount_;
};

}  // namespace

nsresult GenericModule::QueryInterface(const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  if (iid.Equals(kModuleIID) || iid.Equals(kSupportsIID)) {
    AddRef();
    *result = static_cast<nsIModule*>(this);
    return NS_OK;
  }
  *result = nullptr;
  return NS_ERROR_NO_INTERFACE;
}

uint32_t GenericModule::AddRef() { return ++refCount_; }

uint32_t GenericModule::Release() {
  uint32_t n = --refCount_;
  if (n == 0) delete this;
  return n;
}

nsresult GenericModule::GetClassObject(nsISupports*, const nsCID& cid, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  // A null table or a null cid ends the scan, and the first matching entry decides the result,
  // even when it has no constructor.
  for (const ModuleRecord::CIDEntry* e = record_->mCIDs; e && e->cid; ++e) {
    if (!e->cid->Equals(cid)) continue;
    if (!e->constructorProc) return NS_ERROR_FACTORY_NOT_REGISTERED;
    auto* factory = new (std::nothrow) GenericFactory(e->constructorProc);
    if (!factory) return NS_ERROR_OUT_OF_MEMORY;
    // This temporary reference keeps the factory alive across the query. If iid is supported, the
    // count goes 1, 2, then 1 after Release, and the caller owns that last one; if not, it goes 1,
    // 0 and the factory is deleted.
    factory->AddRef();
    nsresult rv = factory->QueryInterface(iid, result);
    factory->Release();
    return rv;
  }
  return NS_ERROR_FACTORY_NOT_REGISTERED;
}

nsresult GenericModule::RegisterSelf(nsISupports* compMgr, nsISupports* location, const char* loaderStr,
                                     const char* type) {
  if (!compMgr) return NS_ERROR_NULL_POINTER;
  void* raw = nullptr;
  nsresult rv = compMgr->QueryInterface(kComponentRegistrarIID, &raw);
  // A registrar error is passed on unchanged, while success with a null pointer becomes
  // NS_ERROR_NO_INTERFACE.
  if (rv != NS_OK || !raw) return rv != NS_OK ? rv : NS_ERROR_NO_INTERFACE;
  auto* registrar = static_cast<nsIComponentRegistrar*>(raw);
  for (const ModuleRecord::CIDEntry* e = record_->mCIDs; e && e->cid; ++e)
    registrar->RegisterFactoryLocation(*e->cid, "", nullptr, location, loaderStr, type);
  for (const ModuleRecord::ContractIDEntry* e = record_->mContractIDs; e && e->contractid; ++e)
    registrar->RegisterFactoryLocation(*e->cid, "", e->contractid, location, loaderStr, type);
  // Category entries would go to the host's category manager; this record has none.
  registrar->Release();
  return NS_OK;
}

nsresult GenericModule::UnregisterSelf(nsISupports*, nsISupports*, const char*) { return NS_ERROR_NOT_IMPLEMENTED; }

nsresult GenericModule::CanUnload(nsISupports*, PRBool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = 0;
  return NS_OK;
}

}  // namespace zl::host
