// The fingerprint unlock through the operating system's biometric service: one default login
// kept behind the user's fingerprint, sealed to the user in the app data folder.
//
// In process, a worker thread waits for a matching finger while the swipe dialog runs on the
// caller's thread. From Windows 8 on, when the product's stand-alone fingerprint tool
// (fpsolo.exe) is installed, the tool does the waiting in its own process instead.
// On Linux the same rules run over the system's fingerprint daemon (platform/fingerprint_reader.h)
// instead of the service library; without a daemon or a reader every operation answers its
// failure value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/secure_wipe.h"

namespace zl::unlock {

class CValidity;

// The largest text the worker releases, its terminator included: a default login whose sealed
// text does not fit is refused by store and never released cut.
constexpr size_t kWinbioResultSlot = 4096;

bool winbio_supported();
// Stores |login| behind a matching finger; the dialog texts may be empty (keep the built-in).
bool winbio_store_data(const std::u16string& login, const std::u16string& title, const std::u16string& prompt,
                       const std::u16string& cancelCaption);
bool winbio_has_data();
// The stored default login after a matching finger; empty when nothing is released.
std::u16string winbio_verify_user(const std::u16string& title, const std::u16string& prompt,
                                  const std::u16string& cancelCaption);
void winbio_delete_default_login();
bool winbio_has_fingerprints();
// Starts the system's enrolment tool; false when there is none or it could not be started.
bool winbio_launch_enrollment();

// Cancels and closes the open biometric session, if any (the swipe dialog's Cancel and Close);
// a worker waiting for a finger returns.
void winbio_close_session();

// The pieces the stand-alone tool reuses, in its own process.
// Whether the biometric service answers with at least one fingerprint unit.
bool winbio_load();
// winbio_has_fingerprints without the tool.
bool winbio_has_fingerprints_in_process();
// Waits for a matching finger (hints go to |dialog| when there is one) and applies the store
// rule: after a match the stored sealed login is released unchanged, unless nothing is stored
// yet or |store| is set, in which case |sealedLogin| (when not empty) is stored first and
// released. Returns the released sealed text; empty when nothing is released.
std::string winbio_run_worker(bool store, const std::u16string& sealedLogin, CValidity* dialog);
// Shows |dialog| (its closed flag cleared by the caller) while winbio_run_worker waits for the
// finger; the first to finish ends the other. With |limitMs| above 0 both end as after Cancel once
// that much time has passed. Returns the worker's released sealed text.
crypto::SecureBytes winbio_run_with_dialog(CValidity& dialog, bool store, const std::u16string& sealedLogin,
                                           uint32_t limitMs);

// How long the stand-alone tool waits for a finger, and how long the library waits for the
// tool (longer: the tool ends its own wait first and answers).
constexpr uint32_t kToolFingerLimitMs = 60000;
constexpr uint32_t kToolWaitLimitMs = 90000;

// The tool mode's parts, for tests and the tool.
bool use_standalone_tool();
std::u16string find_standalone_tool();

}  // namespace zl::unlock
