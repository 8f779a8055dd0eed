// UTF-8 <-> wchar_t conversions for the win32 platform files only.
#pragma once

#include <windows.h>

#include <string>

namespace zl::platform {

// Measures with a null buffer first, then fills a string of exactly that size. The length is
// passed explicitly, so no terminator is counted and embedded zeros are kept.
inline std::wstring Utf8ToWide(const std::string& s) {
  // The system call treats a length of 0 as an error.
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n);
  return out;
}

// Works in the same two passes.
inline std::string WideToUtf8(const std::wstring& s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n, nullptr, nullptr);
  return out;
}

}  // namespace zl::platform
