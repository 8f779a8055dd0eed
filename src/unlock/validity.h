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
// The store and verify operations: they need a sensor database and the swipe dialog, during
// which nothing captures a fingerprint here, so they release nothing.
bool ValidityStoreData(const std::string& defaultLogin) noexcept;
std::string ValidityVerifyUser() noexcept;

// Diagnostics: the status of the last initialisation step and the last-error record's text.
int32_t ValidityStatus() noexcept;
std::u16string ValidityLastError() noexcept;
// Releases the sensors, the client and the library (run at unload; callable earlier).
void ValidityCleanup() noexcept;

}  // namespace zl::unlock
