// Starting programs: the product's own tools and the system's control panels.
// The program is named by its full path; the command line is the whole line the program sees
// (its name first). The child inherits no handles, the caller's environment and current
// folder. Windows: CreateProcessW. Linux: posix_spawn, the command line split at blanks.
#pragma once

#include <cstdint>
#include <string>

namespace zl::platform {

// Starts the program, waits up to |limitMs| for it to end and stores its exit code. A program
// still running then is ended. False when it could not be started or had to be ended.
bool RunProcess(const std::u16string& application, const std::u16string& commandLine, uint32_t limitMs,
                uint32_t* exitCode);

// Starts the program and does not wait for it. False when it could not be started.
bool StartProcess(const std::u16string& application, const std::u16string& commandLine);

}  // namespace zl::platform
