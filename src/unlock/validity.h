// The sensor client library's adapter ("vcsFPClient"): finds the attached fingerprint sensors,
// opens them, chooses the one whose flash holds the fingerprint database, and answers whether
// that database holds the product's data. The library is loaded on first use and kept until
// unload; it reports sensors arriving, becoming ready and leaving on threads of its own.
#pragma once

#include <cstdint>
#include <string>

namespace zl::unlock {

bool ValiditySupported() noexcept;
bool ValidityHasData() noexcept;
// The store and verify operations show the swipe dialog (the three texts; empty keeps the
// dialog's own) on the calling thread while a swipe on the database sensor is awaited; the
// default login goes into the sensor database as a protected unlock text and comes back out of
// it. Store: true when the record written reads back as |defaultLogin|. Verify: the stored
// default login, empty when nothing was released (Cancel, the close box, no record, a record
// that does not open).
bool ValidityStoreData(const std::string& defaultLogin, const std::u16string& title, const std::u16string& prompt,
                       const std::u16string& cancelCaption) noexcept;
std::string ValidityVerifyUser(const std::u16string& title, const std::u16string& prompt,
                               const std::u16string& cancelCaption) noexcept;

// Diagnostics: the status of the last initialisation step and the last-error record's text.
int32_t ValidityStatus() noexcept;
std::u16string ValidityLastError() noexcept;
// Releases the sensors, the client and the library (run at unload; callable earlier).
void ValidityCleanup() noexcept;

}  // namespace zl::unlock
