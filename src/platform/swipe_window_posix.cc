/*
 * Shows one modal swipe dialog at a time, either as a GTK window or as a headless event loop, and
 * passes user actions to a SwipeWindowHandler. ShowSwipeWindow registers a Dialog from its own
 * stack in g_shown, runs OnInit, then loops until EndSwipeWindow stores a code and stops the loop.
 * Other threads reach the dialog only through g_shown: wakes and probe calls become queued events
 * when headless, or idle callbacks on the GTK main loop. Each callback carries the dialog's
 * serial, so one that arrives late finds no match and does nothing to a later dialog.
 */
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

#include "platform/dynamic_library.h"
#include "platform/swipe_window.h"
#include "platform/swipe_window_probe.h"
#include "text/utf.h"

// The logo of the Windows dialog resource, compiled in.
asm(".pushsection .rodata\n"
    ".balign 4\n"
    ".globl zl_swipe_logo_start\n"
    ".hidden zl_swipe_logo_start\n"
    "zl_swipe_logo_start:\n"
    ".incbin \"" ZL_SWIPE_LOGO
    "\"\n"
    ".globl zl_swipe_logo_end\n"
    ".hidden zl_swipe_logo_end\n"
    "zl_swipe_logo_end:\n"
    ".popsection\n");
// Labels around the embedded image. No length is stored, so LogoPixbuf takes the distance between
// the two addresses.
extern "C" const unsigned char zl_swipe_logo_start[];
extern "C" const unsigned char zl_swipe_logo_end[];

namespace zl::platform {
namespace {

// ---- the toolkit, as far as the dialog uses it (our declarations) --------------------------
using Widget = void*;
using GCallback = void (*)();
using SourceFn = int (*)(void*);
struct Allocation {
  int x, y, width, height;
};
// The start of the toolkit's key event, as its headers lay it out.
struct KeyEvent {
  int type;
  void* window;
  signed char sendEvent;
  uint32_t time;
  unsigned state;
  unsigned keyval;
};
constexpr unsigned kKeyEscape = 0xff1b;
constexpr int kVertical = 1, kHorizontal = 0, kPositionCenter = 1, kAlignEnd = 2, kJustifyCenter = 2;

// Function pointers resolved at run time. They hold usable values only when |ready| is true, so
// code that calls through them must first know that the dialog is a toolkit one.
struct Toolkit {
  DynamicLibrary library;
  bool ready = false;
  int (*initCheck)(int*, char***);
  Widget (*windowNew)(int);
  void (*setTitle)(Widget, const char*);
  const char* (*getTitle)(Widget);
  void (*setModal)(Widget, int);
  void (*setResizable)(Widget, int);
  void (*setPosition)(Widget, int);
  void (*setKeepAbove)(Widget, int);
  void (*windowClose)(Widget);
  Widget (*boxNew)(int, int);
  void (*packStart)(Widget, Widget, int, int, unsigned);
  void (*containerAdd)(Widget, Widget);
  void (*setBorder)(Widget, unsigned);
  Widget (*labelNew)(const char*);
  void (*labelSet)(Widget, const char*);
  const char* (*labelGet)(Widget);
  void (*labelWrap)(Widget, int);
  void (*labelJustify)(Widget, int);
  Widget (*buttonNew)(const char*);
  void (*buttonSet)(Widget, const char*);
  const char* (*buttonGet)(Widget);
  void (*buttonClicked)(Widget);
  void (*setHalign)(Widget, int);
  Widget (*imageFromPixbuf)(void*);
  void* (*imageGetPixbuf)(Widget);
  void* (*loaderNew)();
  int (*loaderWrite)(void*, const unsigned char*, size_t, void**);
  int (*loaderClose)(void*, void**);
  void* (*loaderPixbuf)(void*);
  unsigned long (*connect)(void*, const char*, GCallback, void*, void*, int);
  void (*showAll)(Widget);
  void (*destroy)(Widget);
  void* (*loopNew)(void*, int);
  void (*loopRun)(void*);
  void (*loopQuit)(void*);
  void (*loopUnref)(void*);
  unsigned (*idleAdd)(SourceFn, void*);
  int (*contextAcquire)(void*);
  void (*contextRelease)(void*);
  void (*unref)(void*);
  void* (*widgetWindow)(Widget);
  int (*windowOrigin)(void*, int*, int*);
  void (*allocation)(Widget, Allocation*);
  void* (*rootWindow)();
  int (*windowWidth)(void*);
  int (*windowHeight)(void*);
  void* (*pixbufFromWindow)(void*, int, int, int, int);
  int (*pixbufSave)(void*, const char*, const char*, char**, char**, void**);

  Toolkit() {
    // No display, no window: the toolkit is not even loaded.
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x || !x[0]) && (!wayland || !wayland[0])) return;
    library = DynamicLibrary("libgtk-3.so.0");
    if (!library.loaded()) return;
    // The toolkit cannot be unloaded once initialised.
    library.keepLoaded();
    bool all = true;
    // Derives the function type from the slot it fills, so a symbol is looked up with the
    // signature declared above. One missing symbol turns |all| false for good, and the short
    // circuit at the end then avoids calling initCheck through a null pointer.
    auto get = [&](auto* slot, const char* name) {
      *slot = library.get<std::remove_pointer_t<decltype(slot)>>(name);
      all = all && *slot;
    };
    get(&initCheck, "gtk_init_check");
    get(&windowNew, "gtk_window_new");
    get(&setTitle, "gtk_window_set_title");
    get(&getTitle, "gtk_window_get_title");
    get(&setModal, "gtk_window_set_modal");
    get(&setResizable, "gtk_window_set_resizable");
    get(&setPosition, "gtk_window_set_position");
    get(&setKeepAbove, "gtk_window_set_keep_above");
    get(&windowClose, "gtk_window_close");
    get(&boxNew, "gtk_box_new");
    get(&packStart, "gtk_box_pack_start");
    get(&containerAdd, "gtk_container_add");
    get(&setBorder, "gtk_container_set_border_width");
    get(&labelNew, "gtk_label_new");
    get(&labelSet, "gtk_label_set_text");
    get(&labelGet, "gtk_label_get_text");
    get(&labelWrap, "gtk_label_set_line_wrap");
    get(&labelJustify, "gtk_label_set_justify");
    get(&buttonNew, "gtk_button_new_with_label");
    get(&buttonSet, "gtk_button_set_label");
    get(&buttonGet, "gtk_button_get_label");
    get(&buttonClicked, "gtk_button_clicked");
    get(&setHalign, "gtk_widget_set_halign");
    get(&imageFromPixbuf, "gtk_image_new_from_pixbuf");
    get(&imageGetPixbuf, "gtk_image_get_pixbuf");
    get(&loaderNew, "gdk_pixbuf_loader_new");
    get(&loaderWrite, "gdk_pixbuf_loader_write");
    get(&loaderClose, "gdk_pixbuf_loader_close");
    get(&loaderPixbuf, "gdk_pixbuf_loader_get_pixbuf");
    get(&connect, "g_signal_connect_data");
    get(&showAll, "gtk_widget_show_all");
    get(&destroy, "gtk_widget_destroy");
    get(&loopNew, "g_main_loop_new");
    get(&loopRun, "g_main_loop_run");
    get(&loopQuit, "g_main_loop_quit");
    get(&loopUnref, "g_main_loop_unref");
    get(&idleAdd, "g_idle_add");
    get(&contextAcquire, "g_main_context_acquire");
    get(&contextRelease, "g_main_context_release");
    get(&unref, "g_object_unref");
    get(&widgetWindow, "gtk_widget_get_window");
    get(&windowOrigin, "gdk_window_get_origin");
    get(&allocation, "gtk_widget_get_allocation");
    get(&rootWindow, "gdk_get_default_root_window");
    get(&windowWidth, "gdk_window_get_width");
    get(&windowHeight, "gdk_window_get_height");
    get(&pixbufFromWindow, "gdk_pixbuf_get_from_window");
    get(&pixbufSave, "gdk_pixbuf_savev");
    // A display named but not reachable counts as none.
    ready = all && initCheck(nullptr, nullptr);
  }
};

// The first call decides for the whole process whether a window can be shown; a display variable
// set later is not noticed.
Toolkit& Gtk() {
  static Toolkit* toolkit = new Toolkit;  // lives as long as the process, like the toolkit
  return *toolkit;
}

enum class Event { kWake, kCancel, kClose };

// State of one dialog, living on the stack of ShowSwipeWindow. |lock| guards the events, texts,
// |ended|, |initialised| and |code| while the dialog runs; the widgets are used on the dialog's
// thread only.
struct Dialog {
  SwipeWindowHandler* handler = nullptr;
  uint64_t serial = 0;
  bool toolkit = false;
  // Headless: texts and events; the toolkit's window keeps its own texts.
  std::mutex lock;
  std::condition_variable cv;
  std::deque<Event> events;
  std::map<int, std::u16string> texts;
  bool ended = false;
  bool initialised = false;  // seen from outside only once its texts are in place
  int code = 0;
  // The real window.
  Widget window = nullptr, logo = nullptr, prompt = nullptr, cancel = nullptr;
  void* loop = nullptr;
};

// The dialog shown at the moment (one modal dialog at a time, like the adapters' unlocks).
std::mutex g_shownLock;
// Guarded by g_shownLock, as are g_serial and g_pending. It is cleared under that lock before the
// Dialog leaves the stack, so a thread holding the lock can use the dialog without it vanishing.
// Where both locks are needed, g_shownLock is taken before Dialog::lock; the reverse order could
// deadlock.
Dialog* g_shown = nullptr;
// Incremented before use, so the first dialog gets 1 and a Job's initial 0 matches none.
uint64_t g_serial = 0;

// Queues an event for the headless loop only. False tells the caller that no dialog is shown or
// that a real window needs the toolkit route. True means queued, not yet handled.
bool Post(Event e) {
  std::lock_guard<std::mutex> g(g_shownLock);
  if (!g_shown || g_shown->toolkit) return false;
  std::lock_guard<std::mutex> l(g_shown->lock);
  g_shown->events.push_back(e);
  g_shown->cv.notify_all();
  return true;
}

// ---- work handed to the window's thread ------------------------------------------------------
// A job runs on the dialog's thread through the toolkit's main loop, only if the dialog it was
// meant for is still the one shown; the caller waits until it ran or the dialog went away.
struct Job {
  std::function<bool(Dialog*)> work;
  uint64_t serial = 0;
  std::mutex lock;
  std::condition_variable cv;
  bool done = false, result = false;
  // May run twice for one job: once when the dialog ends and again if its idle callback fires
  // later. The second call also reports false, and shared ownership keeps the Job alive for it.
  void Finish(bool r) {
    std::lock_guard<std::mutex> l(lock);
    done = true;
    result = r;
    cv.notify_all();
  }
};
// Jobs not yet run, failed when their dialog ends (the loop that would run them stops).
std::map<Job*, std::shared_ptr<Job>> g_pending;

// The pointer stays valid after the lock is released only because a matching dialog's callbacks
// run on its own thread, which is also the thread that clears g_shown.
Dialog* ShownOnThisThread(uint64_t serial) {
  std::lock_guard<std::mutex> g(g_shownLock);
  return g_shown && g_shown->serial == serial ? g_shown : nullptr;
}

int RunJob(void* data) {
  // Takes over the heap-allocated shared_ptr that OnWindowThread gave to the idle source, so it is
  // freed on return.
  std::unique_ptr<std::shared_ptr<Job>> held(static_cast<std::shared_ptr<Job>*>(data));
  std::shared_ptr<Job> job = *held;
  {
    std::lock_guard<std::mutex> g(g_shownLock);
    g_pending.erase(job.get());
  }
  Dialog* d = ShownOnThisThread(job->serial);
  // No lock is held while the work runs, because it may click a button whose handler calls
  // EndSwipeWindow, which takes Dialog::lock.
  job->Finish(d && job->work(d));
  return 0;  // once
}

// Must not be called on the thread of a toolkit dialog: it would wait for a main loop that it is
// itself blocking. For other threads, the work runs only while the caller waits here, so lambdas
// may capture pointers to the caller's variables.
bool OnWindowThread(std::function<bool(Dialog*)> work) {
  auto job = std::make_shared<Job>();
  job->work = std::move(work);
  {
    std::lock_guard<std::mutex> g(g_shownLock);
    if (!g_shown) return false;
    if (!g_shown->toolkit) return job->work(g_shown);  // headless: guarded by the same lock
    std::lock_guard<std::mutex> l(g_shown->lock);
    // Before |initialised| the widgets may not exist yet, and after |ended| the loop is stopping,
    // so a job is refused in both cases.
    if (!g_shown->initialised || g_shown->ended) return false;
    job->serial = g_shown->serial;
    // Registered before idleAdd and under the lock that ShowToolkitWindow holds when it collects
    // leftovers. A dialog that ends in between therefore still finds the job and releases its
    // waiting caller.
    g_pending[job.get()] = job;
  }
  Gtk().idleAdd(&RunJob, new std::shared_ptr<Job>(job));
  std::unique_lock<std::mutex> l(job->lock);
  job->cv.wait(l, [&] { return job->done; });
  return job->result;
}

// ---- the real window -------------------------------------------------------------------------
int RunWake(void* data) {
  std::unique_ptr<uint64_t> serial(static_cast<uint64_t*>(data));
  if (Dialog* d = ShownOnThisThread(*serial)) d->handler->OnWake(d);
  return 0;
}

void OnCancelClicked(Widget, void* data) {
  Dialog* d = static_cast<Dialog*>(data);
  d->handler->OnCancel(d);
}

// The close box and the window manager's Close: the window stays until the handler ends it.
int OnDeleteEvent(Widget, void*, void* data) {
  Dialog* d = static_cast<Dialog*>(data);
  d->handler->OnClose(d);
  // A nonzero answer stops GTK's default handling, which would destroy the window while |d| still
  // refers to its widgets.
  return 1;
}

int OnKeyPress(Widget, KeyEvent* event, void* data) {
  if (!event || event->keyval != kKeyEscape) return 0;
  Dialog* d = static_cast<Dialog*>(data);
  d->handler->OnCancel(d);
  return 1;
}

// Returns an image widget, or null when the logo cannot be decoded; BuildWindow then leaves the
// logo out and the dialog still works.
void* LogoPixbuf(Toolkit& t) {
  void* loader = t.loaderNew();
  if (!loader) return nullptr;
  size_t size = static_cast<size_t>(zl_swipe_logo_end - zl_swipe_logo_start);
  void* pixbuf = nullptr;
  if (t.loaderWrite(loader, zl_swipe_logo_start, size, nullptr) && t.loaderClose(loader, nullptr)) {
    pixbuf = t.loaderPixbuf(loader);
  } else {
    t.loaderClose(loader, nullptr);
  }
  // The image widget takes its own reference; the loader's goes with it.
  Widget image = nullptr;
  if (pixbuf) image = t.imageFromPixbuf(pixbuf);
  t.unref(loader);
  return image;
}

std::string Utf8(const std::u16string& s) { return text::Utf16ToUtf8(s); }

// |texts| must contain all three items, since at() throws for a missing one. The signal handlers
// receive the address of |d|, so the Dialog must stay in place until the window is destroyed.
void BuildWindow(Dialog& d, const std::map<int, std::u16string>& texts) {
  Toolkit& t = Gtk();
  d.window = t.windowNew(0);
  t.setTitle(d.window, Utf8(texts.at(kSwipeTitle)).c_str());
  t.setModal(d.window, 1);
  t.setResizable(d.window, 0);
  t.setPosition(d.window, kPositionCenter);
  t.setKeepAbove(d.window, 1);
  t.setBorder(d.window, 12);
  Widget box = t.boxNew(kVertical, 12);
  t.containerAdd(d.window, box);
  d.logo = LogoPixbuf(t);
  if (d.logo) t.packStart(box, d.logo, 0, 0, 0);
  d.prompt = t.labelNew(Utf8(texts.at(kSwipePrompt)).c_str());
  t.labelWrap(d.prompt, 1);
  t.labelJustify(d.prompt, kJustifyCenter);
  t.packStart(box, d.prompt, 1, 1, 0);
  Widget row = t.boxNew(kHorizontal, 0);
  d.cancel = t.buttonNew(Utf8(texts.at(kSwipeCancel)).c_str());
  t.setHalign(d.cancel, kAlignEnd);
  t.packStart(row, d.cancel, 1, 1, 0);
  t.packStart(box, row, 0, 0, 0);
  t.connect(d.cancel, "clicked", reinterpret_cast<GCallback>(&OnCancelClicked), &d, nullptr, 0);
  t.connect(d.window, "delete-event", reinterpret_cast<GCallback>(&OnDeleteEvent), &d, nullptr, 0);
  t.connect(d.window, "key-press-event", reinterpret_cast<GCallback>(&OnKeyPress), &d, nullptr, 0);
}

int ShowToolkitWindow(Dialog& d, const std::map<int, std::u16string>& texts) {
  Toolkit& t = Gtk();
  // The toolkit's events are dispatched on the main context of the thread that owns it: when a
  // host runs it on another thread, a window here would never get its clicks (and waiting for
  // that context would never end). The dialog then cannot be created.
  if (!t.contextAcquire(nullptr)) {
    std::lock_guard<std::mutex> g(g_shownLock);
    g_shown = nullptr;
    return -1;
  }
  BuildWindow(d, texts);
  d.loop = t.loopNew(nullptr, 0);
  // The widgets and the loop must exist by now, because OnInit may change texts or end the dialog
  // at once. In the latter case the window is never shown and the loop never runs.
  d.handler->OnInit(&d);
  bool ended;
  {
    std::lock_guard<std::mutex> l(d.lock);
    ended = d.ended;
  }
  if (!ended) {
    t.showAll(d.window);
    {
      std::lock_guard<std::mutex> l(d.lock);
      d.initialised = true;
    }
    t.loopRun(d.loop);
  }
  d.handler->OnDestroy();
  std::map<Job*, std::shared_ptr<Job>> orphans;
  {
    std::lock_guard<std::mutex> g(g_shownLock);
    g_shown = nullptr;
    // Taking the jobs in the same locked step that clears g_shown leaves no gap: a later caller
    // sees no dialog, and an earlier one is in |orphans|. They are finished after the lock is
    // released.
    orphans.swap(g_pending);
  }
  for (auto& o : orphans) o.second->Finish(false);
  t.destroy(d.window);
  t.loopUnref(d.loop);
  t.contextRelease(nullptr);
  return d.code;
}

// ---- the headless stand-in -------------------------------------------------------------------
int ShowHeadless(Dialog& h) {
  h.handler->OnInit(&h);
  {
    std::lock_guard<std::mutex> l(h.lock);
    h.initialised = true;
  }
  for (;;) {
    Event e;
    {
      std::unique_lock<std::mutex> l(h.lock);
      if (h.ended) break;
      h.cv.wait(l, [&] { return h.ended || !h.events.empty(); });
      // Ending wins over queued events: if Cancel ends the dialog while a wake is still queued,
      // that wake is never delivered.
      if (h.ended) break;
      e = h.events.front();
      h.events.pop_front();
    }
    if (e == Event::kWake) h.handler->OnWake(&h);
    if (e == Event::kCancel) h.handler->OnCancel(&h);
    if (e == Event::kClose) h.handler->OnClose(&h);
  }
  h.handler->OnDestroy();
  {
    std::lock_guard<std::mutex> g(g_shownLock);
    g_shown = nullptr;
  }
  return h.code;
}

}  // namespace

bool SwipeWindowCanShow() { return Gtk().ready; }

int ShowSwipeWindow(SwipeWindowHandler* handler) {
  Dialog d;
  d.handler = handler;
  d.toolkit = Gtk().ready;
  // The resource's texts.
  std::map<int, std::u16string> texts = {{kSwipeTitle, u"Swipe finger"},
                                         {kSwipePrompt, u"Swipe your finger on the fingerprint sensor"},
                                         {kSwipeCancel, u"Cancel"}};
  d.texts = texts;
  {
    std::lock_guard<std::mutex> g(g_shownLock);
    // A second dialog is refused with -1 while one is shown, and its handler gets no calls.
    if (g_shown) return -1;
    d.serial = ++g_serial;
    g_shown = &d;
  }
  return d.toolkit ? ShowToolkitWindow(d, texts) : ShowHeadless(d);
}

void SetSwipeWindowText(SwipeWindow window, int item, const std::u16string& text) {
  Dialog* d = static_cast<Dialog*>(window);
  if (d->toolkit) {
    Toolkit& t = Gtk();
    std::string s = Utf8(text);
    if (item == kSwipeTitle) t.setTitle(d->window, s.c_str());
    if (item == kSwipePrompt) t.labelSet(d->prompt, s.c_str());
    if (item == kSwipeCancel) t.buttonSet(d->cancel, s.c_str());
    return;
  }
  std::lock_guard<std::mutex> l(d->lock);
  // Locked because ShownSwipeText reads the headless texts from other threads.
  d->texts[item] = text;
}

void EndSwipeWindow(SwipeWindow window, int code) {
  Dialog* d = static_cast<Dialog*>(window);
  std::lock_guard<std::mutex> l(d->lock);
  // The first code wins: ending with 1 and then with 2 makes ShowSwipeWindow return 1.
  if (d->ended) return;
  d->ended = true;
  d->code = code;
  d->cv.notify_all();
  // Before the loop runs, the flag alone keeps it from starting.
  if (d->toolkit && d->initialised) Gtk().loopQuit(d->loop);
}

void WakeSwipeWindow(SwipeWindow window) {
  std::lock_guard<std::mutex> g(g_shownLock);
  // |window| is compared before anything is dereferenced, so a pointer to a dialog that has ended
  // is ignored. The null test covers a null |window| while none is shown, where the two would
  // compare equal.
  if (g_shown != window || !g_shown) return;
  if (g_shown->toolkit) {
    // The serial travels instead of the pointer because the dialog may be gone when the callback
    // runs; RunWake frees the copy.
    Gtk().idleAdd(&RunWake, new uint64_t(g_shown->serial));
    return;
  }
  std::lock_guard<std::mutex> l(g_shown->lock);
  g_shown->events.push_back(Event::kWake);
  g_shown->cv.notify_all();
}

// ---- for tests -------------------------------------------------------------------------------
bool ShownSwipeText(int item, std::u16string* text) {
  return OnWindowThread([item, text](Dialog* d) {
    if (!d->toolkit) {
      std::lock_guard<std::mutex> l(d->lock);
      if (d->ended || !d->initialised) return false;
      *text = d->texts[item];
      return true;
    }
    Toolkit& t = Gtk();
    // The returned string belongs to the widget, so it is converted here, on the dialog's thread.
    // An unknown item yields an empty text and still true.
    const char* s = item == kSwipeTitle    ? t.getTitle(d->window)
                    : item == kSwipePrompt ? t.labelGet(d->prompt)
                    : item == kSwipeCancel ? t.buttonGet(d->cancel)
                                           : nullptr;
    *text = text::Utf8ToUtf16(s ? s : "");
    return true;
  });
}

bool PressShownSwipeCancel() {
  {
    std::lock_guard<std::mutex> g(g_shownLock);
    if (g_shown && !g_shown->toolkit) {
      std::lock_guard<std::mutex> l(g_shown->lock);
      g_shown->events.push_back(Event::kCancel);
      g_shown->cv.notify_all();
      return true;
    }
  }
  // Emits the button's own "clicked" signal, so the press takes the same path through
  // OnCancelClicked as a user's click.
  return OnWindowThread([](Dialog* d) {
    Gtk().buttonClicked(d->cancel);
    return true;
  });
}

bool PressShownSwipeClose() {
  if (Post(Event::kClose)) return true;
  return OnWindowThread([](Dialog* d) {
    if (!d->toolkit) return false;
    // Asks the window to close as the close box would, which leads to OnDeleteEvent and leaves the
    // decision to the handler.
    Gtk().windowClose(d->window);
    return true;
  });
}

bool ShownSwipeHasLogo() {
  return OnWindowThread([](Dialog* d) { return d->toolkit && d->logo && Gtk().imageGetPixbuf(d->logo); });
}

bool ShownSwipeCancelPoint(int* x, int* y) {
  return OnWindowThread([x, y](Dialog* d) {
    if (!d->toolkit) return false;
    Toolkit& t = Gtk();
    void* w = t.widgetWindow(d->cancel);
    if (!w) return false;
    int ox = 0, oy = 0;
    t.windowOrigin(w, &ox, &oy);
    Allocation a{};
    // A GTK 3 button's allocation is relative to the window that widgetWindow returns, so that
    // window's origin is added. With origin (300, 200) and a 60 by 30 button at (100, 80), the
    // middle is (430, 295).
    t.allocation(d->cancel, &a);
    *x = ox + a.x + a.width / 2;
    *y = oy + a.y + a.height / 2;
    return true;
  });
}

bool SaveShownSwipeScreen(const std::string& pngPath) {
  return OnWindowThread([pngPath](Dialog* d) {
    if (!d->toolkit) return false;
    Toolkit& t = Gtk();
    void* root = t.rootWindow();
    if (!root) return false;
    void* pixbuf = t.pixbufFromWindow(root, 0, 0, t.windowWidth(root), t.windowHeight(root));
    if (!pixbuf) return false;
    bool saved = t.pixbufSave(pixbuf, pngPath.c_str(), "png", nullptr, nullptr, nullptr) != 0;
    // The pixbuf is a new reference owned by this function, released whether or not saving worked.
    t.unref(pixbuf);
    return saved;
  });
}

}  // namespace zl::platform
