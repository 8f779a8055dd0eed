// Keeps exceptions from crossing the C boundary: every export body (zl_* and ASO*) runs inside
// one of these. It sits in the base layer because both the host's and the bus's exports use it.
#pragma once

#include <utility>

namespace zl::base {

template <class R, class F>
R Guard(R failure, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    return failure;
  }
}

template <class F>
void GuardVoid(F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (...) {
  }
}

}  // namespace zl::base
