/*
 * Implements the library wrapper over dlopen: the object holds one reference, which its destructor
 * drops unless keepLoaded was called.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace zl::platform {

DynamicLibrary::DynamicLibrary(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ && !keep_) dlclose(handle_);
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    // The old handle is released under its own keep flag, before the other object's flag replaces
    // it.
    if (handle_ && !keep_) dlclose(handle_);
    handle_ = other.handle_;
    keep_ = other.keep_;
    other.handle_ = nullptr;
  }
  return *this;
}

void* DynamicLibrary::FindInProcess(const char* libraryBaseName, const char* name) {
  std::string file = std::string("lib") + libraryBaseName + ".so";
  // For "xpcom" this asks for libxpcom.so; RTLD_NOLOAD gives null unless it is already loaded.
  if (void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    void* sym = dlsym(lib, name);
    dlclose(lib);  // drops only the reference RTLD_NOLOAD took
    if (sym) return sym;
  }
  // A null name stands for the main program and its global symbols.
  if (void* self = dlopen(nullptr, RTLD_NOW)) {
    void* sym = dlsym(self, name);
    dlclose(self);
    return sym;
  }
  return nullptr;
}

void* DynamicLibrary::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

}  // namespace zl::platform
