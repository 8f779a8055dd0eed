// A fresh, empty folder for one test, removed with everything in it when the object goes away.
#pragma once

#include <string>

namespace zl::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's path (native form: drive letter and backslashes under Windows).
  const std::string& path() const { return path_; }
  // |name| inside the folder.
  std::string Join(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace zl::test
