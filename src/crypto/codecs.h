// The codecs every subsystem shares: base64 (standard alphabet, "=" padding, no line breaks,
// lenient decoding of whole groups), strict hex decoding and the lenient ECB key parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zl::crypto {

// base64Encode returns the base64 text of |n| bytes at |data|.
std::string base64Encode(const unsigned char* data, size_t n);
std::string base64Encode(const std::string& bytes);

// base64DecodedLength is the length base64Decode reports for |n| characters of |text|: 3a/4,
// where a is n less the one or two trailing "=".
size_t base64DecodedLength(const char* text, size_t n);

// base64Decode decodes |n| characters of |text| into |out|, which the caller has zero-filled
// and sized to at least 2*n bytes, and returns the decoded length. Only whole groups of four
// are decoded; characters outside the alphabet count as 0; bytes past the last whole group
// keep the caller's zeros even inside the decoded length.
size_t base64Decode(const char* text, size_t n, unsigned char* out);
// The same into a byte string of exactly the decoded length.
std::string base64Decode(const std::string& text);

// hexDecode decodes |text| (an odd length gets a leading "0") into |*out| and returns true;
// at the first pair with a non-hex character it stops, keeps what it decoded and returns false.
bool hexDecode(const std::string& text, std::string* out);
// The same over |n| characters at |text|, without copying the text (key texts are secrets).
bool hexDecode(const char* text, size_t n, std::string* out);
// The bytes hexDecode gives for |n| characters at |text|, written to |out| (room for |cap|);
// returns how many that is, or cap + 1 as soon as there are more than |cap| (for keys, where
// any longer result is refused anyway).
size_t hexDecodeBounded(const char* text, size_t n, unsigned char* out, size_t cap);

// parseKeyText reads an ECB key text into the 32-byte zero-filled |key| and returns the count
// of bytes written. The text ends at the first "#", "*" or "'" (or NUL); characters below "0"
// (bytes above 127 included) are skipped; a hex pair gives one byte, a lone character before a
// skipped one or the end gives its own value; characters that are not hex count as -1. At most
// 32 bytes are written.
int parseKeyText(const char* text, unsigned char key[32]);

}  // namespace zl::crypto
