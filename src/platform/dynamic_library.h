// Libraries loaded at run time by file name, with typed entry-point lookup:
//   DynamicLibrary lib("opensc-pkcs11.dll");
//   auto getList = lib.get<decltype(&C_GetFunctionList)>("C_GetFunctionList");
// A missing library or entry point gives null; callers answer their failure value.
#pragma once

#include <string>

namespace zl::platform {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  // Loads |path| (UTF-8). On failure the object is empty.
  explicit DynamicLibrary(const std::string& path);
  ~DynamicLibrary();
  DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(other.handle_), keep_(other.keep_) {
    other.handle_ = nullptr;
  }
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  // Keeps the library mapped for the rest of the process even after this object goes away
  // (device libraries stay loaded; so does a library whose threads may still run).
  void keepLoaded() { keep_ = true; }

  template <class Fn>
  Fn get(const char* name) const {
    return reinterpret_cast<Fn>(symbol(name));
  }
  void* symbol(const char* name) const;

  // Looks |name| up in a library the process has already loaded (|libraryBaseName| without
  // prefix or suffix, e.g. "xpcom" for xpcom.dll or libxpcom.so), then in the program itself.
  // Loads nothing. Returns null when neither has it.
  static void* FindInProcess(const char* libraryBaseName, const char* name);

 private:
  void* handle_ = nullptr;
  bool keep_ = false;
};

}  // namespace zl::platform
