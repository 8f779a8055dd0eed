/*
 * Asks the shell or the kernel for each standard folder and copies the answer into UTF-16 strings.
 * The folder getters that return bool write |folder| only on success, while TempFolder falls back
 * to a fixed path instead of failing.
 */
#include "platform/known_folders.h"

#include <windows.h>
#include <shlobj.h>

namespace zl::platform {
namespace {

// wchar_t is 16 bits on Windows, so units carry over one for one and surrogate pairs stay intact.
std::u16string FromWide(const wchar_t* s) { return std::u16string(reinterpret_cast<const char16_t*>(s)); }
std::wstring ToWide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

bool ShellFolder(int csidl, std::u16string* folder) {
  wchar_t buf[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buf)) || !buf[0]) return false;
  *folder = FromWide(buf);
  return true;
}

}  // namespace

char16_t PathSeparator() { return u'\\'; }

bool LocalAppDataFolder(std::u16string* folder) { return ShellFolder(CSIDL_LOCAL_APPDATA, folder); }

std::u16string TempFolder() {
  wchar_t buf[1024] = {};
  DWORD n = GetTempPathW(1024, buf);
  // On success n leaves out the terminator; when the buffer is too small it is the size needed, so
  // 1024 or more means buf holds no usable path.
  if (n == 0 || n >= 1024) return u"C:\\Windows\\Temp\\";
  return FromWide(buf);
}

bool CommonProgramFilesFolder(std::u16string* folder) { return ShellFolder(CSIDL_PROGRAM_FILES_COMMON, folder); }

bool WindowsFolder(std::u16string* folder) {
  wchar_t buf[1024] = {};
  UINT n = GetWindowsDirectoryW(buf, 1024);
  if (n == 0 || n >= 1024) return false;
  *folder = FromWide(buf);
  return true;
}

bool SystemFolder(std::u16string* folder) {
  wchar_t buf[1024] = {};
  UINT n = GetSystemDirectoryW(buf, 1024);
  if (n == 0 || n >= 1024) return false;
  *folder = FromWide(buf);
  return true;
}

bool IsDirectory(const std::u16string& path) {
  DWORD a = GetFileAttributesW(ToWide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool PathExists(const std::u16string& path) {
  return GetFileAttributesW(ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool CreateUserDirectory(const std::u16string& path) {
  if (CreateDirectoryW(ToWide(path).c_str(), nullptr)) return true;
  // A plain file of that name gives the same error, so the attributes decide. The error is read
  // first, before IsDirectory makes calls that could replace it.
  return GetLastError() == ERROR_ALREADY_EXISTS && IsDirectory(path);
}

}  // namespace zl::platform
