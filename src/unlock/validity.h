// The sensor client library's adapter ("vcsFPClient"): finds the attached fingerprint sensors,
// opens them, chooses the one whose flash holds the fingerprint database, and answers whether
// that database holds the product's data. The library is loaded on first use and kept until
// unload; it reports sensors arriving, becoming ready and leaving on threads of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zl::unlock {

bool ValiditySupported() noexcept;
bool ValidityHasData() noexcept;
// The store and verify operations show the swipe dialog (the three texts; empty keeps the
// dialog's own) modally on the calling thread and hand back what the result slot holds when it
// closes. Nothing captures a fingerprint during the dialog, so the slot stays empty: store
// answers false and verify an empty text once the user has pressed Cancel or closed it. Nothing
// is written to the sensor database or the app data folder. Store refuses at once (no dialog) an
// empty login or one whose sealed text the result slot could not hold.
bool ValidityStoreData(const std::string& defaultLogin, const std::u16string& title, const std::u16string& prompt,
                       const std::u16string& cancelCaption) noexcept;
std::string ValidityVerifyUser(const std::u16string& title, const std::u16string& prompt,
                               const std::u16string& cancelCaption) noexcept;

// The unlock slots, where a capture step running while the dialog is shown would meet the
// adapter: it would read the data to store (the default login sealed to the user with an empty
// entropy; empty when verifying) when |store| is set, and leave in |result| the default login
// sealed the same way, NUL-terminated. Store and verify publish the data and clear |result|
// before the dialog, and afterwards release what |result| holds, wipe it and clear the data.
constexpr size_t kValidityResultSlot = 4096;
struct ValidityUnlockSlots {
  bool store = false;
  const char16_t* dataToStore = nullptr;
  char result[kValidityResultSlot] = {};
};
ValidityUnlockSlots& validity_unlock_slots() noexcept;

// Diagnostics: the status of the last initialisation step and the last-error record's text.
int32_t ValidityStatus() noexcept;
std::u16string ValidityLastError() noexcept;
// Releases the sensors, the client and the library (run at unload; callable earlier).
void ValidityCleanup() noexcept;

}  // namespace zl::unlock
