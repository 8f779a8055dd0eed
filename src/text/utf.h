// UTF-16 <-> UTF-8, shared by the library, its platform files and the tools that compile this
// file on their own (no OS header, nothing else of the library).
#pragma once

#include <cstddef>
#include <string>

namespace zl::text {

// Whole-text conversions; empty on failure (out of memory). Ill-formed input (a lone surrogate,
// a bad or overlong UTF-8 sequence) becomes U+FFFD, as the system conversions do.
std::string Utf16ToUtf8(const char16_t* text, size_t units);
inline std::string Utf16ToUtf8(const std::u16string& text) { return Utf16ToUtf8(text.data(), text.size()); }
std::u16string Utf8ToUtf16(const std::string& text);

}  // namespace zl::text
