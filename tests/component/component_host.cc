#include "component_host.h"

namespace zl::test {

namespace {

constexpr nsresult kOk = 0;
constexpr nsresult kNoInterface = 0x80004002u;
constexpr nsresult kFactoryNotRegistered = 0x80040154u;

// The host's component registrar, as far as self-registration reaches it; slots in the
// order the host's registrar has them.
class RecordingRegistrar {
 public:
  virtual nsresult QueryInterface(const ComponentId* iid, void** result) {
    if (*iid == kRegistrar || *iid == kSupports) {
      AddRef();
      *result = this;
      return kOk;
    }
    *result = nullptr;
    return kNoInterface;
  }
  virtual uint32_t AddRef() { return ++refs; }
  virtual uint32_t Release() { return --refs; }
  virtual nsresult AutoRegister(void*) { return kOk; }
  virtual nsresult AutoUnregister(void*) { return kOk; }
  virtual nsresult RegisterFactory(const ComponentId*, const char*, const char*, void*) { return kOk; }
  virtual nsresult UnregisterFactory(const ComponentId*, void*) { return kOk; }
  virtual nsresult RegisterFactoryLocation(const ComponentId* cid, const char* className, const char* contractID,
                                           void* location, const char*, const char*) {
    calls.push_back(
        {*cid, className ? className : "<null>", contractID != nullptr, contractID ? contractID : "", location});
    return kOk;
  }
  virtual ~RecordingRegistrar() = default;

  uint32_t refs = 1;
  std::vector<Registration> calls;
};

}  // namespace

ComponentHost::ComponentHost(const std::string& libraryPath) : library_(libraryPath) {
  if (!library_.loaded()) return;
  // A data export: the symbol is the address of the variable that holds the record's address.
  auto* slot = static_cast<const ModuleView* const*>(library_.symbol("NSModule"));
  if (slot) record_ = *slot;
}

ComponentHost::~ComponentHost() {
  if (legacyModule_) ReleaseOf(legacyModule_);
  // A host keeps component libraries mapped until it exits (the module never reports that it
  // may be unloaded), and the bus's threads and state live in the library for as long.
  library_.keepLoaded();
}

nsresult ComponentHost::CreateInstance(const ComponentId& cid, void* outer, const ComponentId& iid,
                                       void** result) const {
  *result = nullptr;
  if (!record_) return kFactoryNotRegistered;
  for (const ModuleView::ClassEntry* e = record_->classes; e->cid; ++e) {
    if (*e->cid == cid && e->constructorProc) return e->constructorProc(outer, iid, result);
  }
  return kFactoryNotRegistered;
}

nsresult ComponentHost::CreateInstanceByContractID(const char* contractid, void* outer, const ComponentId& iid,
                                                   void** result) const {
  *result = nullptr;
  if (!record_) return kFactoryNotRegistered;
  for (const ModuleView::ContractEntry* e = record_->contracts; e->contractid; ++e) {
    if (std::strcmp(e->contractid, contractid) == 0) return CreateInstance(*e->cid, outer, iid, result);
  }
  return kFactoryNotRegistered;
}

nsresult ComponentHost::GetLegacyModule(void** module) {
  *module = nullptr;
  if (!legacyModule_) {
    using GetModuleFn = nsresult (*)(void* compMgr, void* location, void** result);
    auto getModule = library_.get<GetModuleFn>("NSGetModule");
    if (!getModule) return kFactoryNotRegistered;
    nsresult rv = getModule(nullptr, nullptr, &legacyModule_);
    if (rv != kOk) return rv;
  }
  *module = legacyModule_;
  return kOk;
}

nsresult ComponentHost::CreateInstanceThroughModule(const ComponentId& cid, void* outer, const ComponentId& iid,
                                                    void** result) {
  *result = nullptr;
  void* module = nullptr;
  nsresult rv = GetLegacyModule(&module);
  if (rv != kOk) return rv;
  void* factory = nullptr;
  // GetClassObject(compMgr, cid, iid, result) is slot 3 of the older module interface.
  rv = CallSlot(module, 3, static_cast<void*>(nullptr), &cid, &kFactory, &factory);
  if (rv != kOk) return rv;
  // CreateInstance(outer, iid, result) is slot 3 of the factory.
  rv = CallSlot(factory, 3, outer, &iid, result);
  ReleaseOf(factory);
  return rv;
}

std::vector<Registration> ComponentHost::RegisterThroughModule(nsresult* status) {
  RecordingRegistrar registrar;
  void* module = nullptr;
  *status = GetLegacyModule(&module);
  if (*status != kOk) return {};
  // RegisterSelf(compMgr, location, loaderStr, type) is slot 4; |this| stands for the library's file.
  *status = CallSlot(module, 4, static_cast<void*>(&registrar), static_cast<void*>(this), "loader", "native");
  return registrar.calls;
}

}  // namespace zl::test
