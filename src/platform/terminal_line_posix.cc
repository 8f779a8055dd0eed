/*
 * Waits for one typed line in poll slices of at most 100 ms, so that the deadline and the abandon
 * callback are looked at again between slices. Bytes are taken one at a time, and only after poll
 * reports input. On a result other than kLine the string may hold the part typed so far.
 */
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/terminal_line.h"

namespace zl::platform {

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

TerminalAnswer ReadTerminalLine(std::chrono::milliseconds limit, const std::function<bool()>& abandon,
                                std::string* line) {
  line->clear();
  if (!StandardInputIsTerminal()) return TerminalAnswer::kNoTerminal;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (abandon && abandon()) return TerminalAnswer::kAbandoned;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than one whole millisecond left already counts as timed
    // out.
    if (left.count() <= 0) return TerminalAnswer::kTimedOut;
    pollfd in = {STDIN_FILENO, POLLIN, 0};
    int ready = poll(&in, 1, static_cast<int>(left.count() < 100 ? left.count() : 100));
    if (ready < 0 && errno != EINTR) return TerminalAnswer::kEnded;
    if (ready <= 0) continue;
    if (!(in.revents & POLLIN)) return TerminalAnswer::kEnded;  // hung up
    char c = 0;
    // Reading a single byte leaves whatever follows the newline for the next reader.
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return TerminalAnswer::kEnded;
    if (c == '\n') {
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return TerminalAnswer::kLine;
    }
    line->push_back(c);
  }
}

}  // namespace zl::platform
