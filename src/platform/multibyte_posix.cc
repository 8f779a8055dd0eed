/*
 * Joins UTF-16 into wide characters, measures the multibyte result, then converts it; |out|
 * changes only on success.
 */
#include <cstdlib>
#include <vector>

#include "platform/multibyte.h"

namespace zl::platform {

bool ToLocaleMultibyte(const std::u16string& text, size_t maxBytes, std::string* out) {
  // wchar_t is UTF-32 here: join surrogate pairs; a lone surrogate has no multibyte form.
  std::wstring wide;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the ++i consumes the low half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return false;
    }
    wide.push_back(static_cast<wchar_t>(c));
  }
  size_t needed = std::wcstombs(nullptr, wide.c_str(), 0);
  // wcstombs returns -1 for a character the locale lacks; otherwise the count excludes the NUL,
  // hence the extra byte below.
  if (needed == static_cast<size_t>(-1) || needed > maxBytes) return false;
  std::vector<char> buf(needed + 1);
  if (std::wcstombs(buf.data(), wide.c_str(), buf.size()) != needed) return false;
  out->assign(buf.data(), needed);
  return true;
}

}  // namespace zl::platform
