/*
 * Loads a module through the helpers in safe_library_win.h and reads strings, images and functions
 * out of it. The open calls set module_, which the lookups then use. An open must succeed first:
 * with a null module the Windows resource calls search the program's own executable instead.
 */
#include <windows.h>

#include "platform/resource_library.h"
#include "platform/safe_library_win.h"

namespace zl::platform {

bool ResourceLibrary::Open(const std::u16string& file) {
  // A failed open also overwrites module_, leaving it null even if an earlier one succeeded.
  module_ = LoadLibrarySafely(std::wstring(file.begin(), file.end()));  // never released: stays mapped
  return module_ != nullptr;
}

bool ResourceLibrary::OpenResourcesOnly(const std::u16string& file) {
  // Mapped as data: nothing of the file runs, and its resources read as from a loaded library.
  module_ = LoadResourceLibrarySafely(std::wstring(file.begin(), file.end()));
  return module_ != nullptr;
}

std::u16string ResourceLibrary::String(uint32_t id) const {
  wchar_t buf[1000] = {};
  // The count returned leaves out the terminator, and is 0 when the string is missing.
  int n = LoadStringW(static_cast<HMODULE>(module_), id, buf, 1000);
  return n > 0 ? std::u16string(reinterpret_cast<const char16_t*>(buf), static_cast<size_t>(n)) : std::u16string();
}

std::string ResourceLibrary::Png(uint16_t id) const {
  HMODULE m = static_cast<HMODULE>(module_);
  HRSRC res = FindResourceW(m, MAKEINTRESOURCEW(id), L"PNG");
  if (!res) return std::string();
  HGLOBAL loaded = LoadResource(m, res);
  DWORD size = SizeofResource(m, res);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  // The data lies inside the mapped module and needs no freeing; the caller gets a copy of it.
  return data ? std::string(static_cast<const char*>(data), size) : std::string();
}

void* ResourceLibrary::Symbol(const char* name) const {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module_), name));
}

}  // namespace zl::platform
