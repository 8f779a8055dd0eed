// Points the current user's local application data folder somewhere else for one test, and
// puts it back afterwards: the shell's user folder setting under Windows, XDG_DATA_HOME on Linux.
// Child processes started meanwhile see the same folder.
#pragma once

#include <string>

namespace zl::test {

class ScopedLocalAppData {
 public:
  // |folder| in the native form (a TempDir path or below it).
  explicit ScopedLocalAppData(const std::string& folder);
  ~ScopedLocalAppData();
  ScopedLocalAppData(const ScopedLocalAppData&) = delete;
  ScopedLocalAppData& operator=(const ScopedLocalAppData&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

// True where local application data can sit below an AppData\Local folder (Windows).
bool HasLowIntegrityFolders();

}  // namespace zl::test
