// A stand-in for the browser's component host, as far as the library needs one: it exports
// NS_GetServiceManager with an observer service and a proxy object manager, runs a main-thread
// event loop, and has its own narrow strings and string allocator (the NS_CString* and PL_str*
// functions) with a layout and a heap unlike the library's, which record every misuse. Built as
// the host's component library (xpcom.dll / libxpcom.so) and, like a real host, a runtime library
// of its own (ZL_HOST_RUNTIME_LIBRARY) with the heap and PL_str*, so the library finds each
// exactly where it looks in a real host.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define XPCOM_HOST_EXPORT __declspec(dllexport)
#define XPCOM_HOST_IMPORT __declspec(dllimport)
#else
#define XPCOM_HOST_EXPORT __attribute__((visibility("default")))
#define XPCOM_HOST_IMPORT __attribute__((visibility("default")))
#endif
#if defined(XPCOM_HOST_BUILDING)
#define XPCOM_HOST_API XPCOM_HOST_EXPORT
#else
#define XPCOM_HOST_API XPCOM_HOST_IMPORT
#endif

extern "C" {

// Makes the calling thread the host's main thread.
XPCOM_HOST_API void xpcomhost_BecomeMainThread();
// Runs events posted to the main thread for up to |milliseconds|, returning early once
// |stopAfter| events have run (0: no early stop). Returns the number of events run.
XPCOM_HOST_API int xpcomhost_RunMainThreadEvents(int milliseconds, int stopAfter);
// The host's service manager (one reference for the caller).
XPCOM_HOST_API uint32_t NS_GetServiceManager(void** result);

// A host string object: storage the caller provides (on its stack, say) and that only the
// functions below interpret. Interface methods take its address as their host string.
typedef struct xpcomhost_cstring {
  uint64_t opaque[4];
} xpcomhost_cstring;

// Makes |container| an empty string.
XPCOM_HOST_API uint32_t NS_CStringContainerInit(xpcomhost_cstring* container);
// Assigns |length| bytes of |data| (UINT32_MAX: up to the NUL; null data: empty).
XPCOM_HOST_API uint32_t NS_CStringSetData(xpcomhost_cstring* str, const char* data, uint32_t length);
// Points |*data| at the NUL-terminated bytes and returns their length.
XPCOM_HOST_API uint32_t NS_CStringGetData(const xpcomhost_cstring* str, const char** data, int32_t* terminated);
// Releases the string's bytes; the object is dead afterwards.
XPCOM_HOST_API void NS_CStringContainerFinish(xpcomhost_cstring* container);

// The runtime library (ZL_HOST_RUNTIME_LIBRARY; one library with the component library when
// both have one name): the host's heap, which the host's strings use too, and the runtime's
// string allocator, blocks from that heap.
#if defined(XPCOM_HOST_RUNTIME_BUILDING)
#define XPCOM_HOST_RUNTIME_API XPCOM_HOST_EXPORT
#else
#define XPCOM_HOST_RUNTIME_API XPCOM_HOST_IMPORT
#endif
XPCOM_HOST_RUNTIME_API void* xpcomhost_Alloc(size_t size);
XPCOM_HOST_RUNTIME_API void xpcomhost_Free(void* block, const char* who);
XPCOM_HOST_RUNTIME_API void xpcomhost_Violation(const char* what);
XPCOM_HOST_RUNTIME_API char* PL_strdup(const char* s);
XPCOM_HOST_RUNTIME_API char* PL_strndup(const char* s, uint32_t max);
XPCOM_HOST_RUNTIME_API void PL_strfree(char* s);

// What the host saw, for tests: blocks of its heap alive now (string bytes and PL_str* blocks),
// the number of misuses recorded (a string object it did not make or that was finished, a block
// freed that it never allocated or already took back, an overrun), and the last one as text.
XPCOM_HOST_RUNTIME_API long xpcomhost_LiveBlocks();
XPCOM_HOST_RUNTIME_API int xpcomhost_Violations();
XPCOM_HOST_RUNTIME_API const char* xpcomhost_LastViolation();
}
