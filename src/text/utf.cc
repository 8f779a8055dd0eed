/*
 * Converts by decoding each character to a code point and encoding it again in the other form.
 * Ill-formed input is replaced and never stops a conversion. An exception from the string's
 * allocation is caught and turned into an empty result.
 */
#include "text/utf.h"

#include <cstdint>

namespace zl::text {

std::string Utf16ToUtf8(const char16_t* text, size_t units) {
  try {
    std::string out;
    // Three bytes per unit is the upper bound, as a surrogate pair needs 4 bytes for 2 units, so
    // the string does not grow while it is filled.
    out.reserve(units * 3);
    for (size_t i = 0; i < units; ++i) {
      uint32_t c = text[i];
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD;  // a lone surrogate, as the system conversion replaces it
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return out;
  } catch (...) {
    return {};
  }
}

std::u16string Utf8ToUtf16(const std::string& text) {
  try {
    std::u16string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size(), i = 0;
    while (i < n) {
      uint32_t c = s[i];
      size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
      uint32_t cp = 0xFFFD;
      // A bad sequence consumes only its first byte, so decoding resumes at the next one: a
      // trailing E2 82 becomes two U+FFFD.
      size_t used = 1;
      if (len == 1) {
        cp = c;
      } else if (len > 1 && i + len <= n) {
        // Keeps the lead byte's payload bits: for E2 82 AC the mask is 0x0F, and 2, 0x82, 0x20AC
        // follow in turn.
        uint32_t v = c & (0xFF >> (len + 1));
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
          if ((s[i + k] & 0xC0) != 0x80) {
            ok = false;
            break;
          }
          v = (v << 6) | (s[i + k] & 0x3F);
        }
        // Smallest code point allowed for each length; C0 80 decodes to 0, below 0x80, and is
        // refused as overlong.
        static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && v >= kMin[len] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
          cp = v;
          used = len;
        }
      }
      i += used;
      if (cp >= 0x10000) {
        // 0x1F600 leaves 0xF600, which splits into 0x3D and 0x200, giving D83D DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      } else {
        out += static_cast<char16_t>(cp);
      }
    }
    return out;
  } catch (...) {
    return {};
  }
}

}  // namespace zl::text
