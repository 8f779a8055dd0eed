// Writing a file that holds secrets for another program (keys in clear). Reading and deleting it
// go through app_files.h.
//
// Windows: a new file whose access list grants only the current user and whose medium mandatory
// label keeps lower-integrity processes from reading, writing or running it; never written
// through a link.
// Linux: a new file of mode 0600, never written through a symbolic link.
#pragma once

#include <string>

namespace zl::platform {

// Replaces |path| with a new file holding |bytes|, readable and writable by the current user
// only. False when it could not be created or fully written (nothing is left behind then).
bool WritePrivateFile(const std::u16string& path, const std::string& bytes);

// Windows: the descriptor (SDDL) such a file is created with, for the current user. Empty on
// Linux, where the mode says it all.
std::u16string PrivateFileDescriptor();

}  // namespace zl::platform
