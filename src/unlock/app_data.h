// The per-user app data folder and its small unlock files, and the sealing of unlock texts to
// the user.
//
// Windows: <local application data>\Zephlock\ (its LocalLow sibling where the local folder is
// ...\AppData\Local, so a low-integrity browser can write there).
// Linux: ${XDG_DATA_HOME:-$HOME/.local/share}/Zephlock/ (mode 0700, owner checked).
#pragma once

#include <string>

namespace zl::unlock {

// File names of the stored default login and the hand-off file, and the entropy of the stored
// default login (32 hexadecimal digits each, fixed at build time by the ZL_DEFAULT_LOGIN_FILE,
// ZL_HANDOFF_FILE and ZL_UNLOCK_ENTROPY settings; the product's tools are built with the same).
extern const std::u16string DEFAULT_LOGIN_FILE;
extern const std::u16string HANDOFF_FILE;
extern const std::string UNLOCK_ENTROPY;

// get_app_data_folder stores the folder (ending with the path separator) in |*folder| and
// returns true when it exists or was created. On false |*folder| holds the temporary-files
// folder and callers must write, read, delete and test nothing.
bool get_app_data_folder(std::u16string* folder);

void write_app_file(const std::u16string& name, const std::u16string& text);
// write_app_file that says whether the whole text reached the file: false when there is no
// folder or the file could not be opened or written.
bool store_app_file(const std::u16string& name, const std::u16string& text);
// The whole file as text; empty when there is no such file or it cannot be read.
std::u16string read_app_file(const std::u16string& name);
void delete_app_file(const std::u16string& name);
bool app_file_exists(const std::u16string& name);
// Removes both unlock files.
void delete_default_login();

// Sealed to the current user, with |entropy| (empty: none); base64 text. Empty on failure or
// for empty input.
std::u16string protect_unlock_text(const std::u16string& plain, const std::string& entropy);
std::u16string unprotect_unlock_text(const std::u16string& text, const std::string& entropy);

}  // namespace zl::unlock
