// libsystemd's D-Bus library, loaded at run time through our own declarations of the few entry
// points the Linux platform uses (the Secret Service on the session bus, the fingerprint
// service on the system bus). A machine without the library answers null, and each user answers
// its failure value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zl::platform::dbus {

struct Bus;
struct Message;
struct Slot;
struct BusError {
  const char* name = nullptr;
  const char* message = nullptr;
  int needFree = 0;
};
using MessageHandler = int (*)(Message* m, void* userdata, BusError* error);

struct Api {
  int (*openUser)(Bus**);
  int (*openSystem)(Bus**);
  Bus* (*flushCloseUnref)(Bus*);
  int (*newMethodCall)(Bus*, Message**, const char*, const char*, const char*, const char*);
  int (*append)(Message*, const char*, ...);
  int (*appendArray)(Message*, char, const void*, size_t);
  int (*appendArraySpace)(Message*, char, size_t, void**);
  int (*openContainer)(Message*, char, const char*);
  int (*closeContainer)(Message*);
  int (*call)(Bus*, Message*, uint64_t, BusError*, Message**);
  int (*read)(Message*, const char*, ...);
  int (*readArray)(Message*, char, const void**, size_t*);
  int (*enterContainer)(Message*, char, const char*);
  int (*exitContainer)(Message*);
  int (*skip)(Message*, const char*);
  Message* (*messageUnref)(Message*);
  const char* (*sender)(Message*);
  void (*errorFree)(BusError*);
  int (*addMatch)(Bus*, Slot**, const char*, MessageHandler, void*);
  Slot* (*slotUnref)(Slot*);
  int (*process)(Bus*, Message**);
  int (*wait)(Bus*, uint64_t);
};

// The library's entry points, looked up once; null when the library or any entry point is missing.
const Api* LoadApi();

// Owns one message reference.
struct MessageRef {
  const Api* api;
  Message* m = nullptr;
  explicit MessageRef(const Api* a) : api(a) {}
  ~MessageRef() {
    if (m) api->messageUnref(m);
  }
  MessageRef(const MessageRef&) = delete;
  MessageRef& operator=(const MessageRef&) = delete;
};

}  // namespace zl::platform::dbus
