// Whole-file reads and writes for files that hold secrets (keys in clear for another program).
//
// Windows: a new file whose access list grants only the current user.
// Linux: a new file of mode 0600, never written through a symbolic link.
#pragma once

#include <string>

namespace zl::platform {

// Replaces |path| with a new file holding |bytes|, readable and writable by the current user
// only. False when it could not be created or fully written (nothing is left behind then).
bool WritePrivateFile(const std::u16string& path, const std::string& bytes);
// The whole content of |path|; false when it cannot be opened or read.
bool ReadWholeFile(const std::u16string& path, std::string* bytes);
// Deletes |path|; false when it did not exist or could not be removed.
bool RemoveFile(const std::u16string& path);

}  // namespace zl::platform
