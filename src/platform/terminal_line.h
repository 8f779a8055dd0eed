// One answer typed at the process's terminal (a question asked by a device library's set-up),
// never waited for without a limit: a process whose standard input is a pipe or a file has nobody
// to ask, and a terminal nobody answers must not hold the caller (and its locks) for ever.
//
// Windows: a console input handle (GetConsoleMode succeeds); the wait looks for a pressed Enter
// in the console's input queue before reading, so that a half-typed line never blocks.
// Linux: isatty on descriptor 0; poll, then the bytes up to the newline.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace zl::platform {

enum class TerminalAnswer { kLine, kNoTerminal, kTimedOut, kAbandoned, kEnded };

// Whether standard input is a terminal someone could type at.
bool StandardInputIsTerminal();

// Reads one line (without its line end) from the terminal, for at most |limit|. |abandon| is
// asked at least every 100 ms and ends the wait when it answers true.
TerminalAnswer ReadTerminalLine(std::chrono::milliseconds limit, const std::function<bool()>& abandon,
                                std::string* line);

}  // namespace zl::platform
