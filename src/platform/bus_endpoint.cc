/*
 * Keeps each sending process's connections in order and gives listeners their default behaviour.
 * Enter hands out ticket numbers, and a ticket is served once its peer's serving count reaches it.
 * Leave advances that count, then returns the parked connection that is next or wakes the readers
 * blocked in Await. A turn that was served must end in Leave, or the peer's later connections stay
 * behind it.
 */
#include "platform/bus_endpoint.h"

#include <cstdlib>
#include <chrono>
#include <cstring>

namespace zl::platform {

const char16_t kServiceName[] = u"ASOGLOBALSERVICE";

const std::u16string& BusNameSuffix() {
  static const std::u16string suffix = [] {
    const char* v = std::getenv("ZL_BUS_NAME_SUFFIX");
    std::u16string out;
    if (!v || std::strlen(v) > 32) return out;
    for (const char* p = v; *p; ++p) {
      char c = *p;
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      if (!ok) return std::u16string();
      out += static_cast<char16_t>(c);
    }
    return out;
  }();
  return suffix;
}

AcceptResult BusListener::NextReady(const StopSignal& stop, std::shared_ptr<BusConnection>* out) {
  std::unique_ptr<BusConnection> conn;
  AcceptResult r = Accept(stop, &conn);
  if (r == AcceptResult::kConnected) *out = std::move(conn);
  return r;
}

AcceptResult BusListener::NextReadyFor(const StopSignal& stop, std::shared_ptr<BusConnection>* out, uint32_t) {
  return NextReady(stop, out);
}

PeerTurns::Entry PeerTurns::Enter(const std::shared_ptr<BusConnection>& conn, bool park) {
  conn->mustWait = false;
  if (conn->peer == 0) return Entry::kServe;
  std::lock_guard<std::mutex> g(lock_);
  Peer& p = peers_[conn->peer];
  conn->turn = p.given++;
  if (conn->turn == p.serving && !p.active && !park) {
    p.active = true;
    return Entry::kServe;
  }
  // With turn 0 being served, turns 1 to 32 park and turn 33 gets kWait.
  if (park || p.parked.size() < kParked) {
    p.parked.emplace(conn->turn, conn);
    return Entry::kParked;
  }
  conn->mustWait = true;
  return Entry::kWait;
}

bool PeerTurns::Await(const BusConnection& conn, const StopSignal& stop) {
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    // Looked up anew on each pass, since the lock is released during the wait.
    Peer& p = peers_[conn.peer];
    if (p.serving == conn.turn && !p.active) {
      p.active = true;
      return true;
    }
    // The stop is looked at now and then: the reader ahead may be in a callback that stops the
    // bus itself.
    turned_.wait_for(g, std::chrono::milliseconds(50));
    if (stop.IsSet()) return false;
  }
}

std::shared_ptr<BusConnection> PeerTurns::Leave(uint64_t peer, uint64_t turn) {
  if (peer == 0) return nullptr;
  std::lock_guard<std::mutex> g(lock_);
  auto it = peers_.find(peer);
  if (it == peers_.end() || it->second.serving != turn || !it->second.active) return nullptr;
  Peer& p = it->second;
  p.active = false;
  ++p.serving;
  // Once turns 0, 1 and 2 are over, both counts are 3: the entry goes, and the peer's next
  // connection starts again at 0.
  if (p.serving == p.given) {
    peers_.erase(it);
    return nullptr;
  }
  auto next = p.parked.find(p.serving);
  if (next == p.parked.end()) {
    turned_.notify_all();  // its reader waits for it
    return nullptr;
  }
  std::shared_ptr<BusConnection> c = std::move(next->second);
  p.parked.erase(next);
  // Set on the caller's behalf, as Leave ignores a turn that is not active.
  p.active = true;
  return c;
}

bool BusListener::Watch(const std::shared_ptr<BusConnection>&) { return false; }

}  // namespace zl::platform
