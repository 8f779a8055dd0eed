// Libraries of the product that carry string and image resources (and, for the toolbar library,
// functions). Once loaded they stay loaded for the rest of the process.
//
// Windows: a bare name goes through the system's safe library search (the program's folder, the
// system folder and the folders the process added; never the current folder or PATH: see
// platform/safe_library_win.h), string tables and resources of the named type "PNG".
// Linux: there are no such libraries; Open always fails and callers answer their failure values.
#pragma once

#include <cstdint>
#include <string>

namespace zl::platform {

class ResourceLibrary {
 public:
  // Loads |file| (a path or a bare name). False when it cannot be loaded.
  bool Open(const std::u16string& file);
  // Maps |file| for its resources only: no code of it runs, and Symbol finds nothing.
  bool OpenResourcesOnly(const std::u16string& file);
  // String |id| into a buffer of 1000 UTF-16 units (at most 999 come back); empty when there is
  // no such string.
  std::u16string String(uint32_t id) const;
  // The bytes of the "PNG" resource whose integer name is |id|; empty when there is none.
  std::string Png(uint16_t id) const;
  // An exported function; null when missing.
  void* Symbol(const char* name) const;

 private:
  void* module_ = nullptr;
};

}  // namespace zl::platform
