// The current user's settings: registry values under HKEY_CURRENT_USER on Windows.
//
// Linux has no registry: the same keys and values live in one file of the user's,
// ${XDG_CONFIG_HOME:-$HOME/.config}/Zephlock/settings.ini, with a section per key path and one
// "name=value" line per value (UTF-8), e.g.
//     [Software\Zephlock]
//     ZLInstallDir=/opt/zephlock
// The values name folders whose programs the library starts, so the file is used only when the
// user owns it and neither it nor its folder may be written by anybody else.
#pragma once

#include <cstddef>
#include <string>

namespace zl::platform {

// What a caller asks of the key when it opens it. A key the user may read but not write counts
// as missing for the access kinds that include writing.
enum class SettingsAccess {
  kRead,                          // KEY_READ
  kReadWrite,                     // KEY_READ | KEY_WRITE
  kReadSetValueCreateSubKey,      // KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY (0x2001F)
};

// ReadUserSetting reads the text value |name| of the current user's key |keyPath| (backslash
// separated, e.g. u"Software\\Zephlock"), opened with |access|, into a buffer of |maxBytes|
// bytes. |*stored| receives the value's stored UTF-16 units exactly as stored, which for
// registry text includes the terminating NUL that the stored size counts (the Linux file form
// stores one as well, so callers treat both alike). Returns false when the key or value is
// missing, the key cannot be opened with |access|, the value is not text, or it is longer than
// |maxBytes|.
bool ReadUserSetting(const std::u16string& keyPath, const std::u16string& name, SettingsAccess access,
                     size_t maxBytes, std::u16string* stored);

}  // namespace zl::platform
