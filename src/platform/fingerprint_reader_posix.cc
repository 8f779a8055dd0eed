// The system's fingerprint daemon over the system bus. Each use opens its own connection: a
// daemon started, restarted or stopped since is seen on the next call.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dbus_posix.h"
#include "platform/fingerprint_reader.h"
#include "platform/process.h"
#include "text/utf.h"

namespace zl::platform::fingerprint_reader {
namespace {

using dbus::Api;
using dbus::BusError;
using dbus::Message;
using dbus::MessageRef;

constexpr char kService[] = "net.reactivated.Fprint";
constexpr char kManagerPath[] = "/net/reactivated/Fprint/Manager";
constexpr char kManagerIface[] = "net.reactivated.Fprint.Manager";
constexpr char kDeviceIface[] = "net.reactivated.Fprint.Device";
constexpr char kBusService[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";
// Long enough for the daemon to be started on demand and to open its reader; a daemon that
// does not answer in that time counts as absent.
constexpr uint64_t kCallTimeoutUsec = 10'000'000;
// How often a wait for the daemon's next word looks at the cancel flag.
constexpr uint64_t kWaitSliceUsec = 50'000;
// A verification whose reader says nothing for this long ends (as pam_fprintd's does).
constexpr uint64_t kIdleLimitMs = 30'000;
std::atomic<uint64_t> g_idleLimitOverrideMs{0};
// Tests run this just before the reader is claimed.
std::mutex g_claimingLock;
std::function<void()> g_claiming;
// The current user: the daemon takes the caller's own user for an empty name.
constexpr char kCurrentUser[] = "";

class Connection {
 public:
  Connection() : api_(dbus::LoadApi()) {
    if (api_ && api_->openSystem(&bus_) < 0) bus_ = nullptr;
  }
  ~Connection() {
    if (bus_) api_->flushCloseUnref(bus_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return bus_ != nullptr; }
  const Api* api() const { return api_; }
  dbus::Bus* bus() const { return bus_; }

  // Calls |member| with at most one string argument; |*error| gets the error's name.
  bool Call(const char* destination, const char* path, const char* iface, const char* member, const char* argument,
            MessageRef* reply, std::string* error = nullptr) {
    MessageRef call(api_);
    if (api_->newMethodCall(bus_, &call.m, destination, path, iface, member) < 0) return false;
    if (argument && api_->append(call.m, "s", argument) < 0) return false;
    BusError e;
    int r = api_->call(bus_, call.m, kCallTimeoutUsec, &e, &reply->m);
    if (r < 0 && error) *error = e.name ? e.name : "";
    api_->errorFree(&e);
    return r >= 0;
  }
  bool Call(const char* path, const char* member, const char* argument, std::string* error = nullptr) {
    MessageRef reply(api_);
    return Call(kService, path, kDeviceIface, member, argument, &reply, error);
  }

  // The path of the default reader; empty when there is no daemon or no reader.
  std::string DefaultDevice() {
    MessageRef reply(api_);
    const char* path = nullptr;
    if (!Call(kService, kManagerPath, kManagerIface, "GetDefaultDevice", nullptr, &reply) ||
        api_->read(reply.m, "o", &path) < 0 || !path)
      return {};
    return path;
  }

  // The unique name that owns the daemon's name now; empty when nobody does.
  std::string Owner() {
    MessageRef reply(api_);
    const char* owner = nullptr;
    if (!Call(kBusService, kBusPath, kBusService, "GetNameOwner", kService, &reply) ||
        api_->read(reply.m, "s", &owner) < 0 || !owner)
      return {};
    return owner;
  }

 private:
  const Api* api_;
  dbus::Bus* bus_ = nullptr;
};

Outcome FromStatus(const std::string& status, bool done) {
  if (status == "verify-match") return Outcome::kMatch;
  if (status == "verify-no-match") return Outcome::kNoMatch;
  if (!done) {
    if (status == "verify-swipe-too-short") return Outcome::kSwipeTooShort;
    if (status == "verify-finger-not-centered") return Outcome::kFingerNotCentered;
    if (status == "verify-remove-and-retry") return Outcome::kRemoveAndRetry;
    return Outcome::kRetryScan;
  }
  return Outcome::kFailed;  // verify-disconnected, verify-unknown-error, anything new
}

std::string OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string all = path;
  for (size_t at = 0; at <= all.size();) {
    size_t end = all.find(':', at);
    if (end == std::string::npos) end = all.size();
    std::string folder = all.substr(at, end - at);
    at = end + 1;
    if (folder.empty() || folder[0] != '/') continue;  // only absolute folders: never the current one
    std::string file = folder + "/" + program;
    if (access(file.c_str(), X_OK) == 0) return file;
  }
  return {};
}

}  // namespace

struct Session::State {
  Connection connection;
  std::string device;
  std::string owner;  // the daemon's unique name when the reader was claimed
  dbus::Slot* statusSlot = nullptr;
  dbus::Slot* ownerSlot = nullptr;
  bool claimed = false;
  bool running = false;  // a verification runs on the daemon's side
  std::atomic<bool> cancelled{false};
  // Filled by the signal handlers, on the session's thread.
  bool heard = false;
  std::string status;
  bool done = false;
  bool gone = false;  // the daemon left the bus or was replaced

  static int OnStatus(Message* m, void* userdata, BusError*) {
    auto* s = static_cast<State*>(userdata);
    const Api* api = s->connection.api();
    const char* sender = api->sender(m);
    const char* status = nullptr;
    int done = 0;
    // Only the daemon that holds our claim speaks for the reader.
    if (!sender || s->owner != sender || api->read(m, "sb", &status, &done) < 0 || !status) return 0;
    s->heard = true;
    s->status = status;
    s->done = done != 0;
    return 0;
  }

  static int OnOwnerChanged(Message* m, void* userdata, BusError*) {
    auto* s = static_cast<State*>(userdata);
    const Api* api = s->connection.api();
    const char* sender = api->sender(m);
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (!sender || std::strcmp(sender, kBusService) != 0 || api->read(m, "sss", &name, &before, &after) < 0 || !name ||
        std::strcmp(name, kService) != 0)
      return 0;
    if (!after || s->owner != after) s->gone = true;
    return 0;
  }
};

Session::Session() : state_(new State) {}

Session::~Session() {
  State& s = *state_;
  if (s.connection.ok() && !s.gone) {
    if (s.running) s.connection.Call(s.device.c_str(), "VerifyStop", nullptr);
    if (s.claimed) s.connection.Call(s.device.c_str(), "Release", nullptr);
  }
  if (s.statusSlot) s.connection.api()->slotUnref(s.statusSlot);
  if (s.ownerSlot) s.connection.api()->slotUnref(s.ownerSlot);
}

bool Session::Claim() {
  State& s = *state_;
  if (!s.connection.ok() || s.claimed) return false;
  const Api* api = s.connection.api();
  s.device = s.connection.DefaultDevice();
  if (s.device.empty()) return false;
  s.owner = s.connection.Owner();
  if (s.owner.empty()) return false;
  // The senders are checked when a signal arrives (OnStatus, OnOwnerChanged): a signal addressed
  // to us directly reaches us whatever our rules say.
  std::string ownerRule = std::string("type='signal',path='") + kBusPath + "',interface='" + kBusService +
                          "',member='NameOwnerChanged',arg0='" + kService + "'";
  if (api->addMatch(s.connection.bus(), &s.ownerSlot, ownerRule.c_str(), &State::OnOwnerChanged, &s) < 0) return false;
  {
    std::lock_guard<std::mutex> l(g_claimingLock);
    if (g_claiming) g_claiming();
  }
  // The daemon may have been replaced between the two questions: the claim must be with the
  // daemon whose words we listen to.
  if (!s.connection.Call(s.device.c_str(), "Claim", kCurrentUser)) return false;
  s.claimed = true;
  // The reader's words are heard only from here on. Until the claim was ours another client could
  // verify on the reader, and a status of its verification queued here would read as ours. The
  // daemon sent every such status before its answer to our claim, and the bus keeps one sender's
  // order, so none of them reaches a rule added now.
  std::string statusRule =
      "type='signal',path='" + s.device + "',interface='" + kDeviceIface + "',member='VerifyStatus'";
  if (api->addMatch(s.connection.bus(), &s.statusSlot, statusRule.c_str(), &State::OnStatus, &s) < 0) return false;
  return s.connection.Owner() == s.owner;
}

Outcome Session::Verify() {
  State& s = *state_;
  if (!s.claimed || s.gone) return Outcome::kFailed;
  const Api* api = s.connection.api();
  if (!s.running) {
    if (s.cancelled.load()) return Outcome::kCanceled;
    if (!s.connection.Call(s.device.c_str(), "VerifyStart", "any")) return Outcome::kFailed;
    s.running = true;
  }
  s.heard = false;
  uint64_t limit = g_idleLimitOverrideMs.load();
  auto silentUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit ? limit : kIdleLimitMs);
  for (;;) {
    if (s.cancelled.load() || std::chrono::steady_clock::now() > silentUntil) {
      bool cancelled = s.cancelled.load();
      s.connection.Call(s.device.c_str(), "VerifyStop", nullptr);
      s.running = false;
      return cancelled ? Outcome::kCanceled : Outcome::kFailed;
    }
    int r = api->process(s.connection.bus(), nullptr);
    if (r < 0 || s.gone) {
      s.running = false;
      s.gone = true;
      return Outcome::kFailed;
    }
    if (s.heard) break;
    if (r == 0 && api->wait(s.connection.bus(), kWaitSliceUsec) < 0) {
      s.running = false;
      s.gone = true;
      return Outcome::kFailed;
    }
  }
  Outcome outcome = FromStatus(s.status, s.done);
  if (s.done) {
    // A finished verification is stopped before another may start.
    s.connection.Call(s.device.c_str(), "VerifyStop", nullptr);
    s.running = false;
  }
  return outcome;
}

void Session::Cancel() { state_->cancelled.store(true); }

namespace testing {
void OverrideIdleLimit(uint64_t milliseconds) { g_idleLimitOverrideMs.store(milliseconds); }
void OnClaiming(std::function<void()> hook) {
  std::lock_guard<std::mutex> l(g_claimingLock);
  g_claiming = std::move(hook);
}
}  // namespace testing

bool Present() {
  Connection c;
  return c.ok() && !c.DefaultDevice().empty();
}

bool HasEnrolledFingers() {
  Connection c;
  if (!c.ok()) return false;
  std::string device = c.DefaultDevice();
  if (device.empty()) return false;
  const Api* api = c.api();
  MessageRef reply(api);
  // A user without prints gets the error NoEnrolledPrints.
  if (!c.Call(kService, device.c_str(), kDeviceIface, "ListEnrolledFingers", kCurrentUser, &reply)) return false;
  if (api->enterContainer(reply.m, 'a', "s") < 0) return false;
  const char* finger = nullptr;
  return api->read(reply.m, "s", &finger) > 0 && finger && *finger;
}

bool LaunchEnrollment() {
  // The desktop's own settings first (GNOME's users panel, Plasma's), then the daemon's
  // command-line tool in a terminal.
  struct Tool {
    const char* program;
    const char* commandLine;
    const char* needs;
  };
  static const Tool kTools[] = {
      {"gnome-control-center", "gnome-control-center user-accounts", nullptr},
      {"systemsettings", "systemsettings kcm_users", nullptr},
      {"x-terminal-emulator", "x-terminal-emulator -e fprintd-enroll", "fprintd-enroll"},
  };
  for (const Tool& t : kTools) {
    std::string program = OnPath(t.program);
    if (program.empty() || (t.needs && OnPath(t.needs).empty())) continue;
    if (StartProcess(text::Utf8ToUtf16(program), text::Utf8ToUtf16(t.commandLine))) return true;
  }
  return false;
}

}  // namespace zl::platform::fingerprint_reader
