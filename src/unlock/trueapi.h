// The fingerprint library's card store ("TrueAPI"): a hash record per name and one default login
// record of three texts, kept under the user's identity by the vendor library. Every call loads
// the library, opens a context and an identity, does its card work, and releases everything and
// unloads the library again, under one process-wide lock. Texts are UTF-16 here; none of these
// throws.
#pragma once

#include <string>

namespace zl::unlock {

bool TrueApiSupported() noexcept;
bool TrueApiStoreHash(const std::u16string& name, const std::u16string& hash) noexcept;
// The hash stored under |name|, or empty.
std::u16string TrueApiGetHash(const std::u16string& name) noexcept;
bool TrueApiStoreDefaultLogin(const std::u16string& first, const std::u16string& second,
                              const std::u16string& third) noexcept;
// True and the three texts when all three were read; false and empty texts otherwise.
bool TrueApiGetDefaultLogin(std::u16string* first, std::u16string* second, std::u16string* third) noexcept;
// Whether the default login record exists and, for a non-empty |name|, holds it as first text.
bool TrueApiDefaultLoginExists(const std::u16string& name) noexcept;
bool TrueApiDeleteDefaultLogin() noexcept;

}  // namespace zl::unlock
