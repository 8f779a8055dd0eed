/*
 * Makes a randomly named folder under the system's temporary folder and removes it with the
 * object.
 */
#include "temp_dir.h"

#include <filesystem>
#include <random>
#include <stdexcept>

namespace zl::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "zltest-%08x%08x", rd(), rd());
    fs::path candidate = base / name;
    std::error_code ec;
    // True only when this call made the folder. A name already taken gives false, so an existing
    // folder is not adopted and another name is tried.
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

std::string TempDir::Join(const std::string& name) const { return (fs::path(path_) / name).string(); }

}  // namespace zl::test
