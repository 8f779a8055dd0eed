// Starting programs and opening documents the way the desktop does.
//
// Windows: the shell (ShellExecuteW / ShellExecuteExW), so a verb such as "runas" reaches it.
// Linux: programs are started directly with posix_spawn and an argument vector (the verb has no
// meaning there); documents are handed to xdg-open, never to a shell.
#pragma once

#include <cstdint>
#include <string>

namespace zl::platform {

// The file name of the product's program |base| on this system: "base.exe" on Windows, "base"
// on Linux.
std::u16string ProgramFileName(const std::u16string& base);

// Starts |program| with the single argument |parameter| and returns at once. |verb| empty means
// the shell's default. True when the program was started (the shell's answer above 32).
bool ShellStart(const std::u16string& verb, const std::u16string& program, const std::u16string& parameter);

// Starts |program| with the verb "open" and the single argument |parameter|, without error UI,
// and waits for it to end, at most |timeLimitMs| milliseconds: a program still running then is
// ended. True with |*exitCode| when it ran to its end; false when it could not be started or was
// ended for time.
bool ShellRunAndWait(const std::u16string& program, const std::u16string& parameter, uint32_t timeLimitMs,
                     uint32_t* exitCode);

// Opens |path| with the program the user's desktop associates with it; the answer is not looked
// at (ShellExecuteW, default verb, SW_SHOWNORMAL / xdg-open).
void ShellOpenDocument(const std::u16string& path);

}  // namespace zl::platform
