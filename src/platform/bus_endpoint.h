// Message endpoints of the sign-on bus: one message in, one message out, with boundaries kept.
//
// Windows: message-mode named pipes "\\.\pipe\<name>", one instance per connection; the first
// instance is made with FILE_FLAG_FIRST_PIPE_INSTANCE (nobody can squat the name under us),
// remote clients are rejected, and the DACL grants only the user of the session and SYSTEM,
// keeping the low-integrity label so a low-integrity browser can still reach it. A client judges
// the server by the pipe's owner, a server the client by the identity it lends with its first
// message (bus_security_win.h).
// Linux: SOCK_SEQPACKET unix sockets (message boundaries, connection oriented) named
// <dir>/<name>, where <dir> is "$XDG_RUNTIME_DIR/zlxpcom-bus" (or "/tmp/zlxpcom-<uid>"),
// created mode 0700 and owner checked; the service's endpoint lives in "/run/zlxpcom" (root's).
// Both ends check the peer's user with SO_PEERCRED: the same user, or the system user.
//
// Every blocking wait also watches a StopSignal, so bus threads can be stopped without being
// killed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zl::platform {

// A manual-reset signal that wakes every endpoint wait. Windows: an event; Linux: an eventfd.
class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;
  void Set();
  void Reset();
  bool IsSet() const;
  // Sleeps |ms| or until set; true when set.
  bool Sleep(uint32_t ms) const;
  void* native() const { return native_; }

 private:
  void* native_ = nullptr;
};

// Waits up to |ms| for |signal|; true when it is set. On Windows messages sent to the calling
// thread (SendMessage from another thread) are handled while it waits, so a thread that stops
// the bus does not block a callback that is waiting on it; Linux has no such messages.
bool WaitServicingMessages(const StopSignal& signal, uint32_t ms);

// kNotYet: nothing to read yet on a connection that came out of NextReady of an endpoint that
// watches (CanWatch): hand it to Watch instead of waiting on it.
enum class ReadResult { kMessage, kClosed, kTooLong, kStopped, kFailed, kNotYet };

class BusConnection {
 public:
  virtual ~BusConnection() = default;
  // Reads one message of at most |capacity| bytes. A longer message gives kTooLong.
  virtual ReadResult Read(void* buffer, size_t capacity, size_t* got, const StopSignal& stop) = 0;
  // Writes one message; true when every byte went out.
  virtual bool Write(const void* data, size_t n) = 0;
  // Flushes and disconnects (server side), then closes; false when closing failed.
  virtual bool Close() = 0;

  // The process at the other end (server side; 0 when unknown): its connections are served one
  // at a time, in the order they came (see PeerTurns).
  uint64_t peer = 0;
  uint64_t turn = 0;      // its place in its peer's turns
  bool mustWait = false;  // given to a reader before its turn: AwaitTurn first
};

// Keeps one peer's connections in turn: each is numbered as it comes, and served only after the
// ones before it. A connection whose turn has not come waits set aside (up to kParked per peer,
// handed on by the reader of the one before it) or, beyond that, with its reader, so a peer that
// floods holds threads, not ever more descriptors. Peers do not wait for each other.
class PeerTurns {
 public:
  static constexpr size_t kParked = 32;
  enum class Entry { kServe, kParked, kWait };
  // Numbers |conn|. kServe: its turn is now; kParked: it waits here; kWait: its reader must
  // Await. |park| sets it aside whatever the count (for a reader that already has one).
  Entry Enter(const std::shared_ptr<BusConnection>& conn, bool park = false);
  // Waits for |conn|'s turn; false when |stop| came first.
  bool Await(const BusConnection& conn, const StopSignal& stop);
  // The turn |turn| of |peer| is over: the peer's next connection when it waits set aside (its turn now,
  // to be served by the caller), or null.
  std::shared_ptr<BusConnection> Leave(uint64_t peer, uint64_t turn);

 private:
  struct Peer {
    uint64_t given = 0, serving = 0;
    bool active = false;  // a reader has the turn |serving|
    std::map<uint64_t, std::shared_ptr<BusConnection>> parked;
  };
  std::mutex lock_;
  std::condition_variable turned_;
  std::map<uint64_t, Peer> peers_;
};

enum class AcceptResult { kConnected, kRefusedPeer, kStopped, kFailed, kTimedOut };

class BusListener {
 public:
  virtual ~BusListener() = default;
  // Waits for the next client. kRefusedPeer: a connection from a user we do not serve was
  // closed; the caller simply waits again.
  virtual AcceptResult Accept(const StopSignal& stop, std::unique_ptr<BusConnection>* out) = 0;
  // Waits for the next connection with something to read: a new one, or one handed back by
  // Watch. Where the endpoint cannot wait on many connections at once, this is Accept and the
  // reader waits on the connection itself. A connection given with |mustWait| is served only
  // after AwaitTurn.
  virtual AcceptResult NextReady(const StopSignal& stop, std::shared_ptr<BusConnection>* out);
  // Takes |conn| back until it has more to read (it then comes out of NextReady), or closes it
  // when its peer has gone. False when this endpoint cannot watch: the caller keeps it.
  virtual bool Watch(const std::shared_ptr<BusConnection>& conn);
  // True when NextReady gives only connections with something to read (a reader never waits).
  virtual bool CanWatch() const { return false; }
  // True when several threads may wait in NextReady at once, each woken for its own connection.
  virtual bool SharesWaits() const { return false; }
  // NextReady that gives up after |ms| with kTimedOut (where SharesWaits; elsewhere it waits on).
  virtual AcceptResult NextReadyFor(const StopSignal& stop, std::shared_ptr<BusConnection>* out, uint32_t ms);
  // Waits until |conn| (from NextReady) may be served; false when |stop| came first.
  bool AwaitTurn(const BusConnection& conn, const StopSignal& stop) {
    return !conn.mustWait || turns_.Await(conn, stop);
  }
  // The reader is done with the connection of |peer| that had |turn| (handed back to Watch, or
  // closed; read both before, as a connection handed back may come out again at once): the
  // same peer's next connection when it waits set aside, now the reader's to serve, or null.
  // One sender's messages thus reach the callbacks in the order they were sent, while other
  // senders go on.
  std::shared_ptr<BusConnection> Served(uint64_t peer, uint64_t turn) { return turns_.Leave(peer, turn); }

 protected:
  PeerTurns turns_;
};

// Creates the endpoint for |name| (the first instance on Windows). Null when the name is taken
// or the endpoint cannot be made.
std::unique_ptr<BusListener> ListenEndpoint(const std::u16string& name);

// kModeFailed: message read mode could not be set (Windows).
enum class ConnectResult { kConnected, kNoEndpoint, kBusyTimeout, kRefusedPeer, kModeFailed, kStopped, kFailed };

// Connects to |name|, waiting up to |busyWaitMs| while the endpoint is busy.
ConnectResult ConnectEndpoint(const std::u16string& name, uint32_t busyWaitMs, const StopSignal& stop,
                              std::unique_ptr<BusConnection>* out);

// True when ConnectEndpoint with no busy wait and one Write of a message never wait for the
// receiver (a fresh unix socket takes a message at once), so a send may run on a caller's thread.
bool SendsNeverBlock();

// The service's well-known participant name.
extern const char16_t kServiceName[];  // "ASOGLOBALSERVICE"

// The suffix that ZL_BUS_NAME_SUFFIX adds to the bus's global names (read once; empty when the
// variable is unset or holds anything but up to 32 of [A-Za-z0-9_-]). Test runs set it so they
// never meet the product's own bus, nor each other's; unset, the names are exactly the product's.
const std::u16string& BusNameSuffix();

// Platform form of the endpoint for |name| (pipe name or socket path), for diagnostics and for
// programs that speak the wire format without the library.
std::string EndpointPath(const std::u16string& name);

namespace testing {
// How long a connection may stay open without a message before it is closed (Linux; null
// restores the default).
void OverrideSilentLimit(uint32_t ms);
// Points the service's endpoint at |dir| instead of the system's (test programs only).
void OverrideServiceEndpointDir(const std::string& dir);
// Points the service at |dir| for the endpoints of the user it serves (Linux; instead of that
// user's runtime folder).
void OverrideUserEndpointDir(const std::string& dir);
}  // namespace testing

}  // namespace zl::platform
