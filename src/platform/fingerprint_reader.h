// The operating system's fingerprint service where the biometric adapter loads no service
// library of its own: on Linux the system's fingerprint daemon (net.reactivated.Fprint on the
// system bus, reached through platform/dbus_posix.h; DBUS_SYSTEM_BUS_ADDRESS names another
// system bus). Windows reaches its biometric service through the adapter's library, so there
// every answer here is "no reader".
//
// Every bus call has a time limit, and a wait for a finger ends when the session is cancelled,
// the daemon leaves the bus or the bus goes away, or when the reader has said nothing for 30
// seconds (Linux has no dialog a user could cancel, and a claimed reader is closed to the
// screen locker and everyone else): no answer never means a hang.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace zl::platform::fingerprint_reader {

// What one verification ended with, or what the reader asks of the user meanwhile.
enum class Outcome {
  kMatch,              // an enrolled finger of the user
  kNoMatch,            // a finger that is not one of the user's
  kRetryScan,          // scan again (the verification goes on)
  kSwipeTooShort,      // swipe longer (goes on)
  kFingerNotCentered,  // centre the finger (goes on)
  kRemoveAndRetry,     // lift the finger and scan again (goes on)
  kCanceled,           // the session was cancelled
  kFailed,             // the reader, the daemon or the bus failed, or the reader said nothing for too long
};

// True when the service answers and has a default reader.
bool Present();

// True when the current user has enrolled fingers on the default reader.
bool HasEnrolledFingers();

// Starts the desktop's enrolment tool when one is installed; false otherwise.
bool LaunchEnrollment();

// One claim of the default reader for the current user. Claim, Verify and the destructor (which
// stops a running verification and releases the reader) belong to one thread; Cancel may come
// from any thread.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Claim();
  // Waits for the next word of the running verification of any enrolled finger (starting one
  // when none runs). After kMatch, kNoMatch, kCanceled and kFailed no verification runs.
  Outcome Verify();
  void Cancel();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

namespace testing {
// Tests shorten the reader's silence that ends a verification; 0 restores the 30 seconds. Linked
// from the core only, never exported.
void OverrideIdleLimit(uint64_t milliseconds);
// Tests run |hook| on the worker's thread just before the reader is claimed (an empty one: none).
void OnClaiming(std::function<void()> hook);
}  // namespace testing

}  // namespace zl::platform::fingerprint_reader
