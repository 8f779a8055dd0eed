// A stand-in for the browser's component host, as far as the library's bus bridge needs one:
// it exports NS_GetServiceManager with an observer service and a proxy object manager, and it
// runs a main-thread event loop. Built as the host's component library (xpcom.dll /
// libxpcom.so) so the library finds it exactly where it looks in a real host.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#if defined(XPCOM_HOST_BUILDING)
#define XPCOM_HOST_API __declspec(dllexport)
#else
#define XPCOM_HOST_API __declspec(dllimport)
#endif
#else
#define XPCOM_HOST_API __attribute__((visibility("default")))
#endif

extern "C" {

// Makes the calling thread the host's main thread.
XPCOM_HOST_API void xpcomhost_BecomeMainThread();
// Runs events posted to the main thread for up to |milliseconds|, returning early once
// |stopAfter| events have run (0: no early stop). Returns the number of events run.
XPCOM_HOST_API int xpcomhost_RunMainThreadEvents(int milliseconds, int stopAfter);
// The host's service manager (one reference for the caller).
XPCOM_HOST_API uint32_t NS_GetServiceManager(void** result);
}
