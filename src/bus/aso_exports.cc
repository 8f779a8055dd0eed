// The sign-on bus's C exports. Each body runs inside a guard: no exception crosses the
// boundary; an unexpected one answers 999.
#include "base/export_guard.h"
#include "bus/lifecycle.h"
#include "bus/notify.h"
#include "zlxpcom.h"

using zl::base::Guard;
using zl::base::GuardVoid;

extern "C" {

// With no return value there is no code to answer with, so an exception ends here and the caller
// gets no sign of it.
ZL_EXPORT void ASOSetupGlobals(const zl_wchar* mutexName, const zl_wchar* dataName) {
  GuardVoid([&] { zl::bus::SetupGlobals(mutexName, dataName); });
}
// The first argument is accepted but ignored: it is unnamed and never reaches the bus. Only the
// callback and the partner flag are passed on.
ZL_EXPORT int32_t ASOServiceInitialize(void*, ASOClientCallback callback, uint8_t partner) {
  return Guard<int32_t>(999, [&] { return zl::bus::ServiceInitialize(callback, partner); });
}
ZL_EXPORT int32_t ASOServiceUninitialize(void) {
  return Guard<int32_t>(999, [&] { return zl::bus::ServiceUninitialize(); });
}
ZL_EXPORT int32_t ASOInitialize(const zl_wchar* name, ASOClientCallback callback, uint8_t partner) {
  return Guard<int32_t>(999, [&] { return zl::bus::Initialize(name, callback, partner); });
}
ZL_EXPORT int32_t ASOInitializeWithCallback(const zl_wchar* name, ASOClientCallback callback, uint8_t partner,
                                            ASOStartupCallback startup) {
  return Guard<int32_t>(999, [&] { return zl::bus::InitializeWithCallback(name, callback, partner, startup); });
}
ZL_EXPORT int32_t ASOUninitialize(void) {
  return Guard<int32_t>(999, [&] { return zl::bus::Uninitialize(); });
}
ZL_EXPORT int32_t ASONotify(const zl_wchar* action, ASONotifyData* values) {
  return Guard<int32_t>(999, [&] { return zl::bus::NotifyImpl(action, values); });
}
// Packs the ten separate values into one array, so d0 is values[0] and d9 is values[9]. Null
// pointers keep their place and are passed on as they are. The array lives in this frame, which is
// enough for the call itself because the guard runs the body before returning; a pointer to the
// array must not be kept beyond that.
ZL_EXPORT int32_t ASONotifySimple(const zl_wchar* action, const zl_wchar* d0, const zl_wchar* d1,
                                  const zl_wchar* d2, const zl_wchar* d3, const zl_wchar* d4,
                                  const zl_wchar* d5, const zl_wchar* d6, const zl_wchar* d7,
                                  const zl_wchar* d8, const zl_wchar* d9) {
  const zl_wchar* values[10] = {d0, d1, d2, d3, d4, d5, d6, d7, d8, d9};
  return Guard<int32_t>(999, [&] { return zl::bus::NotifySimple(action, values); });
}
ZL_EXPORT int32_t ASONotifyClient(const zl_wchar* target, const zl_wchar* message) {
  return Guard<int32_t>(999, [&] { return zl::bus::NotifyClientImpl(target, message); });
}
// Fails with -1 rather than 999, because the result is a count and 999 could be read as a real
// number of clients.
ZL_EXPORT int32_t ASONumClients(void) {
  return Guard<int32_t>(-1, [&] { return zl::bus::NumClients(); });
}
ZL_EXPORT int32_t ASOGetInfo(zl_wchar* userName, zl_wchar* password) {
  return Guard<int32_t>(999, [&] { return zl::bus::GetInfo(userName, password); });
}
ZL_EXPORT int32_t ASONotifyCallback(ASONotifyCallbackFn callback) {
  return Guard<int32_t>(999, [&] { return zl::bus::SetNotifyCallback(callback); });
}
ZL_EXPORT void ASOLIBSetProcessMsgCallback(ASOProcessMsgCallback callback) {
  GuardVoid([&] { zl::bus::SetProcessMsgCallback(callback); });
}
// Accepts the call and changes nothing; the log sink is switched only through SetLogSink.
ZL_EXPORT void ASOEnableLogging(void) {}

}  // extern "C"

#include "platform/export_alias.h"
// The return type and parameter list repeat those of ASONotifyClient, so a change to that
// signature has to be made here too.
ZL_EXPORT_ALIAS(int32_t, ASONotifyClientThreaded, ASONotifyClient, (const zl_wchar*, const zl_wchar*))
