// UTF-16 text in the C runtime's multibyte encoding of its current locale, as vendor libraries
// that take 8-bit names expect it.
#pragma once

#include <cstddef>
#include <string>

namespace zl::platform {

// Converts |text| and stores it in |*out|. False when a character has no multibyte form in the
// current locale or the result would need more than |maxBytes| bytes.
bool ToLocaleMultibyte(const std::u16string& text, size_t maxBytes, std::string* out);

}  // namespace zl::platform
