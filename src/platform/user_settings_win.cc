/*
 * Opens the key with the rights asked for, queries the value once into a buffer of the caller's
 * limit and hands back its raw units; REG_EXPAND_SZ text keeps its variables unexpanded.
 */
#include "platform/user_settings.h"

#include <windows.h>

#include <vector>

namespace zl::platform {

bool ReadUserSetting(const std::u16string& keyPath, const std::u16string& name, SettingsAccess access,
                     size_t maxBytes, std::u16string* stored) {
  REGSAM sam = KEY_READ;
  if (access == SettingsAccess::kReadWrite) sam = KEY_READ | KEY_WRITE;
  if (access == SettingsAccess::kReadSetValueCreateSubKey) sam = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
  std::wstring key(keyPath.begin(), keyPath.end());
  std::wstring value(name.begin(), name.end());
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, sam, &h) != ERROR_SUCCESS) return false;
  // The spare unit keeps data() non-null when |maxBytes| is 0; given a null buffer, the query
  // would succeed and report only a size.
  std::vector<BYTE> buf(maxBytes + sizeof(wchar_t));
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(maxBytes);
  // |size| goes in as the limit and comes back as the stored byte count; a longer value fails
  // here.
  LONG rc = RegQueryValueExW(h, value.c_str(), nullptr, &type, buf.data(), &size);
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  stored->assign(reinterpret_cast<const char16_t*>(buf.data()), size / sizeof(char16_t));
  return true;
}

}  // namespace zl::platform
