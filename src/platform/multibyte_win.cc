/*
 * Measures the text with one wcstombs_s call and converts with a second; |out| is written only
 * after both succeed.
 */
#include <cstdlib>
#include <vector>

#include "platform/multibyte.h"

namespace zl::platform {

bool ToLocaleMultibyte(const std::u16string& text, size_t maxBytes, std::string* out) {
  // wchar_t is 16 bits here, so surrogate pairs are copied without joining.
  std::wstring wide(text.begin(), text.end());
  size_t needed = 0;
  if (wcstombs_s(&needed, nullptr, 0, wide.c_str(), 0) != 0 || needed == 0) return false;
  if (needed - 1 > maxBytes) return false;  // |needed| counts the terminating NUL
  std::vector<char> buf(needed);
  size_t written = 0;
  if (wcstombs_s(&written, buf.data(), buf.size(), wide.c_str(), _TRUNCATE) != 0) return false;
  out->assign(buf.data());
  return true;
}

}  // namespace zl::platform
