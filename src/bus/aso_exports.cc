// The sign-on bus's exports. Until the bus is built every entry point refuses.
#include "zlxpcom.h"

extern "C" {

ZL_EXPORT void ASOSetupGlobals(const zl_wchar*, const zl_wchar*) {}
ZL_EXPORT int32_t ASOServiceInitialize(void*, ASOClientCallback, uint8_t) { return 999; }
ZL_EXPORT int32_t ASOServiceUninitialize(void) { return 999; }
ZL_EXPORT int32_t ASOInitialize(const zl_wchar*, ASOClientCallback, uint8_t) { return 999; }
ZL_EXPORT int32_t ASOInitializeWithCallback(const zl_wchar*, ASOClientCallback, uint8_t, ASOStartupCallback) {
  return 999;
}
ZL_EXPORT int32_t ASOUninitialize(void) { return 999; }
ZL_EXPORT int32_t ASONotify(const zl_wchar*, ASONotifyData*) { return 999; }
ZL_EXPORT int32_t ASONotifySimple(const zl_wchar*, const zl_wchar*, const zl_wchar*, const zl_wchar*,
                                  const zl_wchar*, const zl_wchar*, const zl_wchar*, const zl_wchar*,
                                  const zl_wchar*, const zl_wchar*, const zl_wchar*) {
  return 999;
}
ZL_EXPORT int32_t ASONotifyClient(const zl_wchar*, const zl_wchar*) { return 999; }
ZL_EXPORT int32_t ASONumClients(void) { return -1; }
ZL_EXPORT int32_t ASOGetInfo(zl_wchar*, zl_wchar*) { return 999; }
ZL_EXPORT int32_t ASONotifyCallback(ASONotifyCallbackFn) { return 0; }
ZL_EXPORT void ASOLIBSetProcessMsgCallback(ASOProcessMsgCallback) {}
ZL_EXPORT void ASOEnableLogging(void) {}

}  // extern "C"

#include "platform/export_alias.h"
ZL_EXPORT_ALIAS(int32_t, ASONotifyClientThreaded, ASONotifyClient, (const zl_wchar*, const zl_wchar*))
