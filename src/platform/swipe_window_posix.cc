#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/swipe_window.h"
#include "platform/swipe_window_headless.h"

namespace zl::platform {
namespace {

enum class Event { kWake, kCancel, kClose };

struct Headless {
  std::mutex lock;
  std::condition_variable cv;
  std::deque<Event> events;
  std::map<int, std::u16string> texts;
  bool ended = false;
  int code = 0;
};

// The dialog shown at the moment (one modal dialog at a time, like the adapters' unlocks).
std::mutex g_shownLock;
Headless* g_shown = nullptr;

bool Post(Event e) {
  std::lock_guard<std::mutex> g(g_shownLock);
  if (!g_shown) return false;
  std::lock_guard<std::mutex> l(g_shown->lock);
  g_shown->events.push_back(e);
  g_shown->cv.notify_all();
  return true;
}

}  // namespace

int ShowSwipeWindow(SwipeWindowHandler* handler) {
  Headless h;
  // The resource's texts.
  h.texts[kSwipeTitle] = u"Swipe finger";
  h.texts[kSwipePrompt] = u"Swipe your finger on the fingerprint sensor";
  h.texts[kSwipeCancel] = u"Cancel";
  {
    std::lock_guard<std::mutex> g(g_shownLock);
    if (g_shown) return -1;
    g_shown = &h;
  }
  handler->OnInit(&h);
  for (;;) {
    Event e;
    {
      std::unique_lock<std::mutex> l(h.lock);
      if (h.ended) break;
      h.cv.wait(l, [&] { return h.ended || !h.events.empty(); });
      if (h.ended) break;
      e = h.events.front();
      h.events.pop_front();
    }
    if (e == Event::kWake) handler->OnWake(&h);
    if (e == Event::kCancel) handler->OnCancel(&h);
    if (e == Event::kClose) handler->OnClose(&h);
  }
  handler->OnDestroy();
  {
    std::lock_guard<std::mutex> g(g_shownLock);
    g_shown = nullptr;
  }
  return h.code;
}

void SetSwipeWindowText(SwipeWindow window, int item, const std::u16string& text) {
  Headless* h = static_cast<Headless*>(window);
  std::lock_guard<std::mutex> l(h->lock);
  h->texts[item] = text;
}

void EndSwipeWindow(SwipeWindow window, int code) {
  Headless* h = static_cast<Headless*>(window);
  std::lock_guard<std::mutex> l(h->lock);
  if (h->ended) return;
  h->ended = true;
  h->code = code;
  h->cv.notify_all();
}

void WakeSwipeWindow(SwipeWindow window) {
  std::lock_guard<std::mutex> g(g_shownLock);
  if (g_shown != window || !g_shown) return;
  std::lock_guard<std::mutex> l(g_shown->lock);
  g_shown->events.push_back(Event::kWake);
  g_shown->cv.notify_all();
}

bool HeadlessSwipeText(int item, std::u16string* text) {
  std::lock_guard<std::mutex> g(g_shownLock);
  if (!g_shown) return false;
  std::lock_guard<std::mutex> l(g_shown->lock);
  if (g_shown->ended) return false;
  *text = g_shown->texts[item];
  return true;
}

bool HeadlessSwipePressCancel() { return Post(Event::kCancel); }
bool HeadlessSwipePressClose() { return Post(Event::kClose); }

}  // namespace zl::platform
