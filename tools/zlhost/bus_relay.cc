#include "bus_relay.h"

#include "json.h"
#include "zlxpcom.h"

namespace zlhost {

std::string BusEvent(const std::string& text) {
  std::string out = "{\"event\":\"bus\",\"message\":";
  AppendJsonString(&out, text);
  out += '}';
  return out;
}

bool BusRelay::Start() {
  std::lock_guard<std::mutex> g(lock_);
  if (started_ || stopped_) return true;
  started_ = true;
  // Queue delivery first, as the add-on's script does, so nothing goes to a component host.
  zl_setusingctypes();
  bool ok = zl_StartNamedPipeServer();
  thread_ = std::thread([this] { Loop(); });
  return ok;
}

void BusRelay::Loop() {
  for (;;) {
    char* m = zl_get_javascript_message();
    if (!m) {
      // NULL: a spurious wake, or the handle was closed and the queue is empty.
      if (stopping_.load()) return;
      continue;
    }
    std::string text = m;
    for (volatile char* p = m; *p; ++p) *p = 0;  // a login carries its password
    zl_free(m);
    std::string event = BusEvent(text);
    Wipe(&text);
    emit_(event);
    Wipe(&event);
  }
}

void BusRelay::Stop() {
  std::unique_lock<std::mutex> g(lock_);
  if (stopped_) return;
  stopped_ = true;
  if (!started_) return;
  stopping_ = true;
  zl_close_javascript_message_handle();
  g.unlock();
  if (thread_.joinable()) thread_.join();
  // The browser's participant leaves the table, so the others see it go at once.
  ASOUninitialize();
}

}  // namespace zlhost
