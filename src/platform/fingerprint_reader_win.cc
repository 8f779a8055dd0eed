#include "platform/fingerprint_reader.h"

namespace zl::platform::fingerprint_reader {

// The biometric adapter talks to the biometric service library directly.
struct Session::State {};

bool Present() { return false; }
bool HasEnrolledFingers() { return false; }
bool LaunchEnrollment() { return false; }

Session::Session() = default;
Session::~Session() = default;
bool Session::Claim() { return false; }
Outcome Session::Verify() { return Outcome::kFailed; }
void Session::Cancel() {}

namespace testing {
void OverrideIdleLimit(uint64_t) {}
void OnClaiming(std::function<void()>) {}
}  // namespace testing

}  // namespace zl::platform::fingerprint_reader
