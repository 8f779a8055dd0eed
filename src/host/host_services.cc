/*
 * Delivers a text message to the host's observers by way of its service manager.
 * NotifyMainThreadObservers gets the manager, then the observer service and the proxy manager, and
 * finally a proxy through which it makes the call. Each step needs the pointer from an earlier
 * one, and the references are released on every return path.
 */
#include "host/host_services.h"

#include "platform/dynamic_library.h"

namespace zl::host {

namespace {

using GetServiceManagerFn = nsresult (*)(nsIServiceManager**);

// Releases a host object at the end of a scope.
template <class T>
struct HostRef {
  T* p = nullptr;
  ~HostRef() {
    if (p) p->Release();
  }
  // Overwrites p without releasing it, so use it only while p is still null.
  void** out() { return reinterpret_cast<void**>(&p); }
};

}  // namespace

const char* ObserverServiceContractId() { return "@" ZL_HOST_VENDOR "/observer-service;1"; }
const char* ProxyObjectManagerContractId() { return "@" ZL_HOST_VENDOR "/xpcomproxy;1"; }

nsresult NS_GetServiceManager(nsIServiceManager** result) {
  if (!result) return NS_ERROR_FAILURE;
  *result = nullptr;
  // Looked up on every call: the host may load its component library after us.
  auto fn = reinterpret_cast<GetServiceManagerFn>(
      platform::DynamicLibrary::FindInProcess(ZL_HOST_LIBRARY, "NS_GetServiceManager"));
  if (!fn) return NS_ERROR_FAILURE;
  nsresult rv = fn(result);
  if (rv != NS_OK) *result = nullptr;
  // Success with a null manager turns into failure, so a caller that sees NS_OK may dereference
  // the pointer.
  return *result ? rv : NS_ERROR_FAILURE;
}

bool NotifyMainThreadObservers(const char* topic, const std::u16string& text) {
  HostRef<nsIServiceManager> manager;
  if (NS_GetServiceManager(&manager.p) != NS_OK) return false;
  HostRef<nsIObserverService> observers;
  if (manager.p->GetServiceByContractID(ObserverServiceContractId(), kObserverServiceIID, observers.out()) != NS_OK ||
      !observers.p) {
    return false;
  }
  HostRef<nsIProxyObjectManager> proxies;
  if (manager.p->GetServiceByContractID(ProxyObjectManagerContractId(), kProxyObjectManagerIID, proxies.out()) !=
          NS_OK ||
      !proxies.p) {
    return false;
  }
  HostRef<nsIObserverService> proxy;
  // The target is the number 1 carried in a pointer argument, not an address to dereference.
  if (proxies.p->GetProxyForObject(reinterpret_cast<void*>(static_cast<intptr_t>(kProxyToMainThread)),
                                   kObserverServiceIID, observers.p, kProxySyncAlways, proxy.out()) != NS_OK ||
      !proxy.p) {
    return false;
  }
  return proxy.p->NotifyObservers(nullptr, topic, text.c_str()) == NS_OK;
}

}  // namespace zl::host
