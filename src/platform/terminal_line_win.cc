#include <windows.h>

#include <vector>

#include "platform/terminal_line.h"

namespace zl::platform {
namespace {

HANDLE ConsoleInput() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (in == nullptr || in == INVALID_HANDLE_VALUE || GetFileType(in) != FILE_TYPE_CHAR || !GetConsoleMode(in, &mode)) {
    return nullptr;
  }
  return in;
}

// Whether a whole line waits in the console's queue: a line-mode read returns only at Enter.
bool EnterPressed(HANDLE in) {
  DWORD count = 0;
  if (!GetNumberOfConsoleInputEvents(in, &count) || count == 0) return false;
  std::vector<INPUT_RECORD> events(count);
  DWORD seen = 0;
  if (!PeekConsoleInputW(in, events.data(), count, &seen)) return false;
  for (DWORD i = 0; i < seen; ++i) {
    const INPUT_RECORD& e = events[i];
    if (e.EventType == KEY_EVENT && e.Event.KeyEvent.bKeyDown && e.Event.KeyEvent.wVirtualKeyCode == VK_RETURN) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool StandardInputIsTerminal() { return ConsoleInput() != nullptr; }

TerminalAnswer ReadTerminalLine(std::chrono::milliseconds limit, const std::function<bool()>& abandon,
                                std::string* line) {
  line->clear();
  HANDLE in = ConsoleInput();
  if (!in) return TerminalAnswer::kNoTerminal;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (abandon && abandon()) return TerminalAnswer::kAbandoned;
    if (std::chrono::steady_clock::now() >= deadline) return TerminalAnswer::kTimedOut;
    if (!EnterPressed(in)) {
      // The handle is signalled by any input (a key not yet a line, focus, the mouse): the
      // short pause keeps that from spinning.
      Sleep(100);
      continue;
    }
    char buffer[256];
    DWORD got = 0;
    if (!ReadConsoleA(in, buffer, sizeof buffer, &got, nullptr) || got == 0) return TerminalAnswer::kEnded;
    line->assign(buffer, got);
    while (!line->empty() && (line->back() == '\n' || line->back() == '\r')) line->pop_back();
    return TerminalAnswer::kLine;
  }
}

}  // namespace zl::platform
