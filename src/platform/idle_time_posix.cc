#include "platform/idle_time.h"

#include <signal.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/dynamic_library.h"

namespace zl::platform {
namespace {

// The X protocol library's answers, as it lays them out (our declarations).
struct ScreenIterator {
  const uint32_t* screen;  // the screen's first field is its root window
  int rem;
  int index;
};
struct ExtensionReply {
  uint8_t responseType, pad;
  uint16_t sequence;
  uint32_t length;
  uint8_t present;
};
struct QueryInfoCookie {
  unsigned int sequence;
};
struct QueryInfoReply {
  uint8_t responseType, state;
  uint16_t sequence;
  uint32_t length, saverWindow, msUntilServer, msSinceUserInput, eventMask;
  uint8_t kind, pad[7];
};

using ConnectFn = void* (*)(const char*, int*);
using HasErrorFn = int (*)(void*);
using DisconnectFn = void (*)(void*);
using GetSetupFn = const void* (*)(void*);
using RootsFn = ScreenIterator (*)(const void*);
using ScreenNextFn = void (*)(ScreenIterator*);
using ExtensionDataFn = const ExtensionReply* (*)(void*, void*);
using QueryInfoFn = QueryInfoCookie (*)(void*, uint32_t);
using QueryInfoReplyFn = QueryInfoReply* (*)(void*, QueryInfoCookie, void**);

// One connection for the process: the X server counts a client's connecting and leaving as
// activity, so a connection per question would reset the very time it asks for. The protocol
// library reports a lost server as an error value on the connection (unlike the classic client
// library, whose default handler ends the process).
struct XConnection {
  DynamicLibrary xcb{"libxcb.so.1"};
  DynamicLibrary saver{"libxcb-screensaver.so.0"};
  ConnectFn connect = xcb.get<ConnectFn>("xcb_connect");
  HasErrorFn hasError = xcb.get<HasErrorFn>("xcb_connection_has_error");
  DisconnectFn disconnect = xcb.get<DisconnectFn>("xcb_disconnect");
  GetSetupFn getSetup = xcb.get<GetSetupFn>("xcb_get_setup");
  RootsFn roots = xcb.get<RootsFn>("xcb_setup_roots_iterator");
  ScreenNextFn screenNext = xcb.get<ScreenNextFn>("xcb_screen_next");
  ExtensionDataFn extensionData = xcb.get<ExtensionDataFn>("xcb_get_extension_data");
  void* extension = saver.symbol("xcb_screensaver_id");
  QueryInfoFn queryInfo = saver.get<QueryInfoFn>("xcb_screensaver_query_info");
  QueryInfoReplyFn queryInfoReply = saver.get<QueryInfoReplyFn>("xcb_screensaver_query_info_reply");
  std::string name;
  void* connection = nullptr;
  uint32_t root = 0;
  bool hasExtension = false;

  XConnection() {
    // The protocol library keeps process-wide state once connected; both stay mapped.
    xcb.keepLoaded();
    saver.keepLoaded();
  }
  bool usable() const {
    return connect && hasError && disconnect && getSetup && roots && screenNext && extensionData && extension &&
           queryInfo && queryInfoReply;
  }
  void Drop() {
    if (connection) disconnect(connection);
    connection = nullptr;
    hasExtension = false;
  }
  bool Open(const char* display) {
    int screen = 0;
    connection = connect(display, &screen);
    name = display;
    if (!connection || hasError(connection)) return false;
    ScreenIterator it = roots(getSetup(connection));
    for (int i = 0; i < screen && it.rem; ++i) screenNext(&it);
    if (!it.rem || !it.screen) return false;
    root = it.screen[0];
    const ExtensionReply* ext = extensionData(connection, extension);
    hasExtension = ext && ext->present;
    return true;
  }
};

std::mutex connectionLock;  // guards the connection below

// Writing to a server that went away raises SIGPIPE, whose default action ends the process: it
// is held back on this thread while the connection is used, and a pending one taken away.
class NoBrokenPipe {
 public:
  NoBrokenPipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigpending(&before_);
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~NoBrokenPipe() {
    sigset_t now;
    sigpending(&now);
    if (sigismember(&now, SIGPIPE) && !sigismember(&before_, SIGPIPE)) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      timespec none = {0, 0};
      sigtimedwait(&pipe, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t before_, old_;
};

}  // namespace

uint32_t MillisecondsSinceLastInput() {
  // A Wayland session gives no client the time of the user's last input, and its X server sees
  // only the input meant for X programs: its answer would grow while the user types elsewhere.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && wayland[0]) return 0;
  const char* display = std::getenv("DISPLAY");
  if (!display || !display[0]) return 0;
  std::lock_guard<std::mutex> hold(connectionLock);
  static XConnection* x = new XConnection;  // lives as long as the process
  if (!x->usable()) return 0;
  NoBrokenPipe guard;
  if (x->connection && (x->name != display || x->hasError(x->connection))) x->Drop();
  if (!x->connection && !x->Open(display)) {
    x->Drop();
    return 0;
  }
  if (!x->hasExtension) return 0;
  void* error = nullptr;
  QueryInfoReply* reply = x->queryInfoReply(x->connection, x->queryInfo(x->connection, x->root), &error);
  uint32_t idle = reply ? reply->msSinceUserInput : 0;
  std::free(reply);
  std::free(error);
  // A server that went away: the next question connects again.
  if (x->hasError(x->connection)) x->Drop();
  return idle;
}

}  // namespace zl::platform
