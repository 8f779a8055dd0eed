#include "platform/idle_time.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/dynamic_library.h"

namespace zl::platform {
namespace {

// The screen-saver extension's answer, as the X libraries lay it out.
struct ScreenSaverInfo {
  unsigned long window;
  int state;
  int kind;
  unsigned long tilOrSince;
  unsigned long idle;
  unsigned long eventMask;
};

using OpenDisplayFn = void* (*)(const char*);
using CloseDisplayFn = int (*)(void*);
using DefaultRootWindowFn = unsigned long (*)(void*);
using FreeFn = int (*)(void*);
using QueryExtensionFn = int (*)(void*, int*, int*);
using AllocInfoFn = ScreenSaverInfo* (*)();
using QueryInfoFn = int (*)(void*, unsigned long, ScreenSaverInfo*);

// One connection for the process: the X server counts a client's connecting and leaving as
// activity, so a connection per question would reset the very time it asks for.
struct XConnection {
  DynamicLibrary x11{"libX11.so.6"};
  DynamicLibrary xss{"libXss.so.1"};
  OpenDisplayFn openDisplay = x11.get<OpenDisplayFn>("XOpenDisplay");
  CloseDisplayFn closeDisplay = x11.get<CloseDisplayFn>("XCloseDisplay");
  DefaultRootWindowFn rootWindow = x11.get<DefaultRootWindowFn>("XDefaultRootWindow");
  FreeFn xfree = x11.get<FreeFn>("XFree");
  QueryExtensionFn queryExtension = xss.get<QueryExtensionFn>("XScreenSaverQueryExtension");
  AllocInfoFn allocInfo = xss.get<AllocInfoFn>("XScreenSaverAllocInfo");
  QueryInfoFn queryInfo = xss.get<QueryInfoFn>("XScreenSaverQueryInfo");
  std::string name;
  void* display = nullptr;

  XConnection() {
    // libX11 keeps process-wide hooks once a display has been opened; both stay mapped.
    x11.keepLoaded();
    xss.keepLoaded();
  }
  bool usable() const {
    return openDisplay && closeDisplay && rootWindow && xfree && queryExtension && allocInfo && queryInfo;
  }
};

std::mutex connectionLock;  // guards the connection below

}  // namespace

uint32_t MillisecondsSinceLastInput() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !display[0]) return 0;
  std::lock_guard<std::mutex> hold(connectionLock);
  static XConnection* x = new XConnection;  // lives as long as the process
  if (!x->usable()) return 0;
  if (!x->display || x->name != display) {
    if (x->display) x->closeDisplay(x->display);
    x->display = x->openDisplay(display);
    x->name = display;
    if (!x->display) return 0;
  }
  uint32_t idle = 0;
  int event = 0, error = 0;
  if (x->queryExtension(x->display, &event, &error)) {
    if (ScreenSaverInfo* info = x->allocInfo()) {
      if (x->queryInfo(x->display, x->rootWindow(x->display), info)) idle = static_cast<uint32_t>(info->idle);
      x->xfree(info);
    }
  }
  return idle;
}

}  // namespace zl::platform
