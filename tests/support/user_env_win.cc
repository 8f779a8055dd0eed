#include <windows.h>
#include <shlobj.h>

#include <filesystem>

#include "user_env.h"

namespace zl::test {
namespace {

std::wstring Wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  return w;
}

}  // namespace


std::string UsePrivateHome(const std::string&) {
  // The shell's folders cannot be moved per process: this is the user's own app data folder
  // (each build tree has its own Wine prefix; tests that use it hold a ctest resource lock).
  wchar_t buf[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buf))) return std::string();
  std::wstring w = std::wstring(buf) + L"Low\\Zephlock\\";
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
  std::error_code ec;
  std::filesystem::create_directories(s, ec);
  return s;
}

char PathSep() { return '\\'; }

void SetInstallFolder(const std::string& keyPath, const std::string& folder) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, Wide(keyPath).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return;
  }
  if (folder.empty()) {
    RegDeleteValueW(key, L"ZLInstallDir");
  } else {
    std::wstring w = Wide(folder);
    RegSetValueExW(key, L"ZLInstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                   static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(key);
}

}  // namespace zl::test
