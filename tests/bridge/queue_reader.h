// Reading the script queue as script's worker does, for the bridge tests.
#pragma once

#include <cstdlib>
#include <string>

#include "host/script_queue.h"

namespace zl::test {

// One zl_get_javascript_message: the message, or "<null>".
inline std::string TakeMessage() {
  char* p = zl::host::NextScriptMessage();
  std::string s = p ? p : "<null>";
  std::free(p);
  return s;
}

// The next message that is not a wake-up without one (a pending signal answers null once).
inline std::string TakeText() {
  for (int i = 0; i < 50; ++i) {
    std::string m = TakeMessage();
    if (m != "<null>") return m;
  }
  return "<null>";
}

}  // namespace zl::test
