// zlctl bus: joins the sign-on bus through the library's ASO* exports.
#include <cstdio>

#include "zlctl_commands.h"

namespace zlctl {

int RunBusCommand(const zl::platform::DynamicLibrary&, const std::vector<std::string>&) {
  std::fprintf(stderr, "zlctl: the bus commands are not available in this build\n");
  return 2;
}

}  // namespace zlctl
