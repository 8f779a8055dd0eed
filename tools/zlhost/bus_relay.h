// The host's membership of the sign-on bus on the extension's behalf: it joins through the
// library's own bridge (queue delivery, the browser's participant name and start-up) and passes
// every message that arrives on as an unsolicited {"event":"bus","message":TEXT}.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zlhost {

class BusRelay {
 public:
  // |emit| writes one message to the extension; it is called from the relay's thread.
  explicit BusRelay(std::function<void(std::string& json)> emit) : emit_(std::move(emit)) {}
  // Joins the bus once and starts relaying; later calls do nothing. Returns what
  // zl_StartNamedPipeServer returned (true), or true again when already started.
  bool Start();
  // Wakes the relay, lets it hand on what is still queued, leaves the bus. Idempotent.
  void Stop();

 private:
  void Loop();
  std::function<void(std::string&)> emit_;
  std::mutex lock_;  // guards started_ and stopped_
  bool started_ = false;
  bool stopped_ = false;
  std::atomic<bool> stopping_{false};  // read by the relay without the lock
  std::thread thread_;
};

// {"event":"bus","message":TEXT}
std::string BusEvent(const std::string& text);

}  // namespace zlhost
