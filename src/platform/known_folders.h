// The current user's standard folders and a few file-system questions about folders.
//
// Windows: the shell's known folders (current path, no token), GetTempPathW, the Windows and
// system folders.
// Linux: local application data is ${XDG_DATA_HOME:-$HOME/.local/share}; the temporary folder is
// $TMPDIR or /tmp; there is no common program files, Windows or system folder.
// Paths are UTF-16 without a trailing separator unless the system gives one.
#pragma once

#include <string>

namespace zl::platform {

// The separator between path elements: '\\' on Windows, '/' on Linux.
char16_t PathSeparator();

// The current user's local application data folder; false when the system has none.
bool LocalAppDataFolder(std::u16string* folder);
// The system's temporary-files folder (never empty).
std::u16string TempFolder();
// The common program files folder (CSIDL_PROGRAM_FILES_COMMON); false when there is none.
bool CommonProgramFilesFolder(std::u16string* folder);
// The Windows folder and the system folder; false on Linux.
bool WindowsFolder(std::u16string* folder);
bool SystemFolder(std::u16string* folder);

// Whether |path| names an existing directory / anything at all.
bool IsDirectory(const std::u16string& path);
bool PathExists(const std::u16string& path);
// Creates one directory level. On Linux it is made private to the user (mode 0700) and an
// existing one is accepted only when the user owns it and nobody else may write or enter it.
// False when it could not be created (also when a file of that name is in the way).
bool CreateUserDirectory(const std::u16string& path);

}  // namespace zl::platform
