// The text of a bus message: one empty XML element in UTF-16, <action data0="v" .../>.
#pragma once

#include <map>
#include <string>

#include "zlxpcom.h"

namespace zl::bus {

constexpr size_t kMaxMessageUnits = 4095;  // with the zero unit: 8,192 bytes
constexpr size_t kMessageBufferBytes = 8192;

using MessageMap = std::map<std::u16string, std::u16string>;

std::u16string EscapeXml(const std::u16string& text);
std::u16string UnescapeXml(const std::u16string& text);
// Empty when the text would reach 4,096 units (unless |limitLength| is false) or on failure.
std::u16string ConstructXML(const std::u16string& action, const ASONotifyData* values, bool limitLength = true);
// Parses |text| into |out| (keys "action", "data0".."data9"); consumes the text.
bool DeconstructXML(std::u16string& text, MessageMap* out);
// |ownName| without its "_ZLUNIQUE_" suffix.
std::u16string GetOriginalName(const std::u16string& ownName);
// "<name>_ZLUNIQUE_<pid>_<tid>".
std::u16string MakeUniqueName(const std::u16string& name, uint32_t pid, uint32_t tid);

// Whole-string conversions; empty on failure. Ill-formed input becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);
std::u16string Utf8ToUtf16(const std::string& text);

// Helpers for NUL-terminated wide strings at the boundary.
std::u16string FromWide(const zl_wchar* s);
inline const char16_t* AsU16(const zl_wchar* s) { return reinterpret_cast<const char16_t*>(s); }
// A copy in a new buffer from malloc (the receiver frees it); null on allocation failure.
zl_wchar* MallocWide(const std::u16string& s);
std::u16string Ascii(const char* s);

}  // namespace zl::bus
