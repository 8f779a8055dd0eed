/*
 * Turns text the library allocated into a std::string the tests own.
 */
#include "vendor_env.h"

#include "zlxpcom.h"

namespace zl::test {

std::string Take(char* s) {
  // Null becomes "<null>", so it differs from an empty result.
  std::string r = s ? s : "<null>";
  zl_free(s);
  return r;
}

}  // namespace zl::test
