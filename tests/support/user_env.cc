/*
 * Copies one file with std::filesystem, reporting errors as false instead of throwing.
 */
#include "user_env.h"

#include <filesystem>

namespace zl::test {

bool CopyFileTo(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  return !ec;
}

}  // namespace zl::test
