// The host's service manager and the two services the component's bus bridge uses: the
// observer service and the proxy object manager. The shapes below are the interface layouts the
// host and the library agree on (three nsISupports slots, then the methods in this order).
// The host process provides NS_GetServiceManager; the library finds it at run time in the
// host's component-system library or in the host program itself, so a process without a
// component host simply has no observers (messages for them are dropped).
#pragma once

#include "host/xpcom_glue.h"

namespace zl::host {

using PRUnichar = char16_t;  // the host's UTF-16 text unit

class nsIServiceManager : public nsISupports {
 public:
  virtual nsresult GetService(const nsCID& cid, const nsIID& iid, void** result) = 0;
  virtual nsresult GetServiceByContractID(const char* contractId, const nsIID& iid, void** result) = 0;

 protected:
  ~nsIServiceManager() = default;
};

class nsIObserver : public nsISupports {
 public:
  virtual nsresult Observe(nsISupports* subject, const char* topic, const PRUnichar* data) = 0;

 protected:
  ~nsIObserver() = default;
};

// {D07F5192-E3D1-11D2-8ACD-00105A1B8860}
constexpr nsIID kObserverServiceIID = {0xD07F5192, 0xE3D1, 0x11D2, {0x8A, 0xCD, 0x00, 0x10, 0x5A, 0x1B, 0x88, 0x60}};

class nsIObserverService : public nsISupports {
 public:
  virtual nsresult AddObserver(nsIObserver* observer, const char* topic, PRBool ownsWeak) = 0;
  virtual nsresult RemoveObserver(nsIObserver* observer, const char* topic) = 0;
  virtual nsresult NotifyObservers(nsISupports* subject, const char* topic, const PRUnichar* data) = 0;

 protected:
  ~nsIObserverService() = default;
};

// {EE8CE1E3-0319-4BD9-8F70-7258B21C7733}
constexpr nsIID kProxyObjectManagerIID = {0xEE8CE1E3, 0x0319, 0x4BD9, {0x8F, 0x70, 0x72, 0x58, 0xB2, 0x1C, 0x77, 0x33}};

class nsIProxyObjectManager : public nsISupports {
 public:
  // |target| 1 means the host's main thread. |proxyType| 5 is synchronous, always through the
  // proxy: a call on the proxy runs on the target thread and returns when it has finished there.
  virtual nsresult GetProxyForObject(void* target, const nsIID& iid, nsISupports* object, int32_t proxyType,
                                     void** result) = 0;

 protected:
  ~nsIProxyObjectManager() = default;
};

constexpr int32_t kProxyToMainThread = 1;
constexpr int32_t kProxySyncAlways = 5;  // synchronous | always

// Contract ids of the two services: the host vendor's domain (a build setting) + the service.
const char* ObserverServiceContractId();
const char* ProxyObjectManagerContractId();

// The host's NS_GetServiceManager, looked up once in the running process. Returns
// NS_ERROR_FAILURE and null when no component host is present.
nsresult NS_GetServiceManager(nsIServiceManager** result);

// Publishes |text| to the host's observers of |topic| on the host's main thread, through a
// synchronous main-thread proxy of the observer service. Returns false (the message is dropped)
// when any step fails.
bool NotifyMainThreadObservers(const char* topic, const std::u16string& text);

}  // namespace zl::host
