// Keeps exceptions from crossing the C boundary: every export body runs inside one of these.
#pragma once

#include <utility>

namespace zl::host {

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

}  // namespace zl::host
