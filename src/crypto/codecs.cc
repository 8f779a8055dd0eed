#include "crypto/codecs.h"

#include <vector>

namespace zl::crypto {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a base64 character; everything outside the alphabet, "=" included, counts as 0.
constexpr int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;
}

// Base64Value for every byte, looked up rather than tested (ciphertext texts are public data).
struct Base64Table {
  uint8_t value[256];
  constexpr Base64Table() : value() {
    for (int c = 0; c < 256; ++c) value[c] = static_cast<uint8_t>(Base64Value(static_cast<unsigned char>(c)));
  }
};
constexpr Base64Table kBase64Values;

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// parseKeyText compares characters as signed bytes: every byte above 127 is "below 0".
bool BelowZeroChar(char c) { return static_cast<signed char>(c) < '0'; }

}  // namespace

std::string base64Encode(const unsigned char* data, size_t n) {
  std::string out;
  if (!data || n == 0) return out;
  out.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  if (n - i == 1) {
    uint32_t v = uint32_t{data[i]} << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (n - i == 2) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

std::string base64Encode(const std::string& bytes) {
  return base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

size_t base64DecodedLength(const char* text, size_t n) {
  if (!text) return 0;
  size_t a = n;
  if (n > 0 && text[n - 1] == '=') a = (n > 1 && text[n - 2] == '=') ? n - 2 : n - 1;
  return a / 4 * 3 + (a % 4) * 3 / 4;  // 3a/4 without overflow
}

size_t base64Decode(const char* text, size_t n, unsigned char* out) {
  if (!text || !out) return 0;
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  // Whole groups only; a trailing partial group leaves the caller's zeros.
  for (size_t g = 0; g + 4 <= n; g += 4) {
    const uint8_t* val = kBase64Values.value;
    uint32_t v = (uint32_t{val[t[g]]} << 18) | (uint32_t{val[t[g + 1]]} << 12) | (uint32_t{val[t[g + 2]]} << 6) |
                 uint32_t{val[t[g + 3]]};
    size_t o = g / 4 * 3;
    out[o] = static_cast<unsigned char>(v >> 16);
    out[o + 1] = static_cast<unsigned char>(v >> 8);
    out[o + 2] = static_cast<unsigned char>(v);
  }
  return base64DecodedLength(text, n);
}

std::string base64Decode(const std::string& text) {
  // Whole groups give at most 3n/4 bytes and the decoded length is at most 3n/4 as well, so n
  // zero-filled bytes (plus a little) are room enough.
  std::string out(text.size() + 3, '\0');
  size_t len = base64Decode(text.data(), text.size(), reinterpret_cast<unsigned char*>(&out[0]));
  out.resize(len);
  return out;
}

bool hexDecode(const std::string& text, std::string* out) { return hexDecode(text.data(), text.size(), out); }

namespace {

// hexDecode's walk: an odd length reads as if a "0" came first; each pair goes to |emit| until
// it answers false. Returns false at the first pair with a non-hex character.
template <class Emit>
bool HexPairs(const char* text, size_t n, Emit emit) {
  const bool odd = n % 2 != 0;
  for (size_t i = odd ? 0 : 1; i < n; i += 2) {
    int hi = (odd && i == 0) ? 0 : HexValue(static_cast<unsigned char>(text[i - 1]));
    int lo = HexValue(static_cast<unsigned char>(text[i]));
    if (hi < 0 || lo < 0) return false;
    if (!emit(static_cast<unsigned char>(hi * 16 + lo))) break;
  }
  return true;
}

}  // namespace

bool hexDecode(const char* text, size_t n, std::string* out) {
  if (!out) return false;
  out->clear();
  if (!text) return n == 0;
  out->reserve((n + 1) / 2);  // no reallocation, so no stray copies of key bytes
  return HexPairs(text, n, [out](unsigned char b) {
    out->push_back(static_cast<char>(b));
    return true;
  });
}

size_t hexDecodeBounded(const char* text, size_t n, unsigned char* out, size_t cap) {
  if (!text || !out) return 0;
  size_t count = 0;
  HexPairs(text, n, [&](unsigned char b) {
    if (count == cap) {
      ++count;
      return false;
    }
    out[count++] = b;
    return true;
  });
  return count;
}

int parseKeyText(const char* text, unsigned char key[32]) {
  if (!text || !key) return 0;
  size_t end = 0;
  while (text[end] != '\0' && text[end] != '#' && text[end] != '*' && text[end] != '\'') ++end;

  int written = 0;
  size_t i = 0;
  while (i < end && written < 32) {
    if (BelowZeroChar(text[i])) {
      ++i;
      continue;
    }
    int first = HexValue(static_cast<unsigned char>(text[i]));
    if (i + 1 >= end || BelowZeroChar(text[i + 1])) {
      key[written++] = static_cast<unsigned char>(first & 0xff);  // -1 gives 255
      i += 1;
    } else {
      int second = HexValue(static_cast<unsigned char>(text[i + 1]));
      key[written++] = static_cast<unsigned char>((16 * first + second) & 0xff);
      i += 2;
    }
  }
  return written;
}

}  // namespace zl::crypto
