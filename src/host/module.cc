// The component module record and its entry points.
#include "host/module.h"

#include <new>

#include "host/zephlock.h"
#include "zlxpcom.h"

namespace zl::host {

const char kZephlockContractID[] = "@" ZL_MAKER_DOMAIN "/XPCOM/Zephlock;1";

nsresult ZephlockConstructor(nsISupports* outer, const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  // A host is creating the component: from now on its methods take the host's strings. Under a
  // host whose string functions cannot all be found, no instance: its methods would read the
  // host's strings as empty and write nothing.
  if (!AdoptHostStringApi()) return NS_ERROR_FAILURE;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  zephlock* instance = new (std::nothrow) zephlock();
  if (!instance) return NS_ERROR_OUT_OF_MEMORY;
  // Hold the instance while asking: a refused interface releases it back to 0 and deletes it.
  instance->AddRef();
  nsresult rv = instance->QueryInterface(iid, result);
  instance->Release();
  return rv;
}

namespace {

const ModuleRecord::CIDEntry kClasses[] = {
    {&kZephlockCID, false, nullptr, ZephlockConstructor},
    {nullptr, false, nullptr, nullptr},
};

const ModuleRecord::ContractIDEntry kContracts[] = {
    {kZephlockContractID, &kZephlockCID},
    {nullptr, nullptr},
};

const ModuleRecord::CategoryEntry kCategories[] = {
    {nullptr, nullptr, nullptr},
};

}  // namespace

// Constant data: the host reads it and never frees it; no load, unload or factory lookup.
const ModuleRecord kZephlockModule = {
    ModuleRecord::kVersion, kClasses, kContracts, kCategories, nullptr, nullptr, nullptr,
};

}  // namespace zl::host

extern "C" {

extern ZL_EXPORT_DATA const void* const NSModule;
const void* const NSModule = &zl::host::kZephlockModule;

ZL_EXPORT uint32_t NSGetModule(void*, void*, void** result) {
  zl::host::AdoptHostStringApi();
  if (!result) return zl::host::NS_ERROR_NULL_POINTER;
  auto* module = new (std::nothrow) zl::host::GenericModule(&zl::host::kZephlockModule);
  if (!module) {
    *result = nullptr;
    return zl::host::NS_ERROR_OUT_OF_MEMORY;
  }
  module->AddRef();
  *result = static_cast<zl::host::nsIModule*>(module);
  return zl::host::NS_OK;
}

}  // extern "C"
