/*
 * Remembers the value of XDG_DATA_HOME, or that it was unset, and gives that same state back on
 * destruction, so an unset variable does not return as an empty one.
 */
#include <cstdlib>

#include "local_app_data.h"

namespace zl::test {

ScopedLocalAppData::ScopedLocalAppData(const std::string& folder) {
  const char* old = std::getenv("XDG_DATA_HOME");
  had_ = old != nullptr;
  if (old) old_ = old;
  setenv("XDG_DATA_HOME", folder.c_str(), 1);
}

ScopedLocalAppData::~ScopedLocalAppData() {
  if (had_) {
    setenv("XDG_DATA_HOME", old_.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

bool HasLowIntegrityFolders() { return false; }

}  // namespace zl::test
