/*
 * Redirects the user's Local AppData setting in the registry. The constructor reads the current
 * value before it writes the new folder, and the destructor writes the old text back, or deletes
 * the value when there was none to read. Both writes go through SetValue, which creates the key if
 * needed.
 */
#include <windows.h>

#include <vector>

#include "local_app_data.h"

namespace zl::test {
namespace {

const wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const wchar_t kValue[] = L"Local AppData";

std::wstring Widen(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

void SetValue(const std::wstring& value) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return;
  // The size is in bytes and counts the closing zero: a path of 10 characters gives 22.
  RegSetValueExW(key, kValue, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

}  // namespace

ScopedLocalAppData::ScopedLocalAppData(const std::string& folder) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    // The buffer starts zeroed and the size offered is one wchar_t less, 8190 of 8192 bytes, so
    // the text read ends in a zero even if the registry data has none.
    std::vector<wchar_t> buf(4096);
    DWORD size = static_cast<DWORD>(buf.size() * sizeof(wchar_t) - sizeof(wchar_t));
    DWORD type = 0;
    if (RegQueryValueExW(key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) == ERROR_SUCCESS) {
      had_ = true;
      std::wstring w(buf.data());
      // Here old_ holds raw UTF-16 bytes, two for each unit, not UTF-8; the destructor must read
      // it back the same way.
      old_.assign(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t));
    }
    RegCloseKey(key);
  }
  SetValue(Widen(folder));
}

ScopedLocalAppData::~ScopedLocalAppData() {
  if (had_) {
    SetValue(std::wstring(reinterpret_cast<const wchar_t*>(old_.data()), old_.size() / sizeof(wchar_t)));
  } else {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      RegDeleteValueW(key, kValue);
      RegCloseKey(key);
    }
  }
}

bool HasLowIntegrityFolders() { return true; }

}  // namespace zl::test
