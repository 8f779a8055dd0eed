/*
 * Implements the library wrapper over Windows modules: loading goes through LoadLibrarySafely, and
 * the destructor frees the handle unless keepLoaded was called.
 */
#include "platform/dynamic_library.h"

#include <windows.h>

#include "platform/safe_library_win.h"
#include "platform/wide_path_win.h"

namespace zl::platform {

DynamicLibrary::DynamicLibrary(const std::string& path) {
  handle_ = LoadLibrarySafely(Utf8ToWide(path));
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ && !keep_) FreeLibrary(static_cast<HMODULE>(handle_));
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    // Must come before the assignments below, which overwrite this object's handle and the keep
    // flag that belongs to it.
    if (handle_ && !keep_) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = other.handle_;
    keep_ = other.keep_;
    other.handle_ = nullptr;
  }
  return *this;
}

void* DynamicLibrary::FindInProcess(const char* libraryBaseName, const char* name) {
  std::wstring file = Utf8ToWide(std::string(libraryBaseName) + ".dll");
  // GetModuleHandleW adds no reference, so nothing is released here.
  if (HMODULE lib = GetModuleHandleW(file.c_str())) {
    if (FARPROC sym = GetProcAddress(lib, name)) return reinterpret_cast<void*>(sym);
  }
  // A null module name means the executable that started the process.
  return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), name));
}

void* DynamicLibrary::symbol(const char* name) const {
  return handle_ ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}

}  // namespace zl::platform
