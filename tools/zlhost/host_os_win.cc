/*
 * Implements the host's system calls on Win32. Paths, names and registry values are UTF-8 on the
 * caller's side and pass through Wide and Narrow at the border to the UTF-16 functions. The
 * standard streams are read and written through their raw handles, in pieces of at most 1 MiB.
 * Failures come back as false, an empty string or a negative number.
 */
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include <string>

#include "host_os.h"

namespace zlhost::os {

namespace {

// The first call measures and the second fills. The size is passed explicitly, so no terminator is
// counted. Empty input returns early because the conversion function treats a zero length as an
// error.
std::wstring Wide(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

std::string Narrow(const std::wstring& w) {
  if (w.empty()) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

// Writing under the machine root normally takes administrator rights, so the same registry call
// can succeed for the user and fail for the machine.
HKEY Root(bool system) { return system ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

}  // namespace

void PrepareStdio() {
  // Text mode would turn every 0x0A of a length or a message into 0x0D 0x0A.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

long ReadStdin(char* buf, size_t n) {
  DWORD got = 0;
  // ReadFile takes a 32-bit count, so the request is capped at 1 MiB. Returning less than n is
  // allowed: FrameReader asks again for the rest.
  DWORD want = n > 1u << 20 ? 1u << 20 : static_cast<DWORD>(n);
  // When the other side closes its end of a pipe, ReadFile fails with ERROR_BROKEN_PIPE. That is
  // the normal end of input, so it is reported as 0.
  if (!::ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, want, &got, nullptr))
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  return static_cast<long>(got);
}

bool WriteStdout(const char* data, size_t n) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  while (n > 0) {
    DWORD put = 0;
    DWORD want = n > 1u << 20 ? 1u << 20 : static_cast<DWORD>(n);
    // A write that succeeds with nothing written counts as failure, otherwise the loop would never
    // finish.
    if (!WriteFile(out, data, want, &put, nullptr) || put == 0) return false;
    data += put;
    n -= put;
  }
  return true;
}

void ExitNow(int code) { ExitProcess(static_cast<UINT>(code)); }

std::string SelfPath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    // When the path does not fit, the function fills the buffer and returns its full size, so n
    // equal to the size means "try larger": 260, then 520, then 1040 characters.
    DWORD n = GetModuleFileNameW(nullptr, &buf[0], static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) return Narrow(buf.substr(0, n));
    buf.resize(buf.size() * 2);
  }
}

long long PrivateMemoryBytes() {
  // The committed private pages, counted region by region: the process counters' PrivateUsage
  // is not kept by every implementation of the interface (Wine reports 0).
  long long total = 0;
  MEMORY_BASIC_INFORMATION info;
  // Each step jumps to the end of the region just described. VirtualQuery fails beyond the last
  // user address, which ends the walk.
  for (const char* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;) {
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += static_cast<long long>(info.RegionSize);
    const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    // Stops if the address does not advance, for instance when it wraps around at the top of the
    // address space.
    if (next <= at) break;
    at = next;
  }
  return total > 0 ? total : -1;
}

std::string GetEnv(const char* name) {
  std::wstring w = Wide(name);
  // Asked with no buffer, the function returns the size including the terminator; the second call
  // returns the length without it. For the value abc that is 4, then 3, and resize drops the extra
  // character. An unset variable and an empty one both give "".
  DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) return "";
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(w.c_str(), &v[0], n);
  v.resize(n);
  return Narrow(v);
}

bool ReadFile(const std::string& path, std::string* out, size_t limit) {
  // FILE_SHARE_READ lets others read the file meanwhile, but the open fails while someone has it
  // open for writing.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  out->clear();
  char buf[4096];
  DWORD got = 0;
  bool ok = true;
  while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) {
    out->append(buf, got);
    // Checked after each block, so out can exceed limit by less than one block before the read is
    // given up.
    if (out->size() > limit) {
      ok = false;
      break;
    }
  }
  CloseHandle(h);
  return ok;
}

bool WriteFileCreatingFolders(const std::string& path, const std::string& data) {
  std::wstring w = Wide(path);
  // Starting at 3 skips a drive prefix such as C:\, so C:\a\b.json creates just C:\a. Results are
  // ignored because an existing folder also reports failure; a folder that is really missing makes
  // the CreateFileW below fail.
  for (size_t at = w.find_first_of(L"\\/", 3); at != std::wstring::npos; at = w.find_first_of(L"\\/", at + 1))
    CreateDirectoryW(w.substr(0, at).c_str(), nullptr);
  // The data goes to a neighbouring file that then replaces the target, so a failed write leaves
  // the old content in place.
  std::wstring temp = w + L".new";
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  bool ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &put, nullptr) && put == data.size();
  // Must come before the move: the file was opened without sharing, and the open handle would
  // block the rename.
  CloseHandle(h);
  if (ok) ok = MoveFileExW(temp.c_str(), w.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

bool RemoveFile(const std::string& path) {
  if (DeleteFileW(Wide(path).c_str())) return true;
  DWORD e = GetLastError();
  // A missing parent folder also means that the file is gone.
  return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
}

// Compares the text without regard to case and never touches the disk: C:\A equals c:\a, even if
// neither exists, but two different spellings of one path, such as a short name, do not match.
bool SamePath(const std::string& a, const std::string& b) {
  return CompareStringOrdinal(Wide(a).c_str(), -1, Wide(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

// C:\a\b.exe gives C:\a, and a bare file name gives "." for the current folder.
std::string Folder(const std::string& path) {
  size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? "." : path.substr(0, at);
}

char Separator() { return '\\'; }

bool RegistrySetDefault(bool system, const std::string& subkey, const std::string& value) {
  HKEY key;
  // Creates the key if it is missing and opens it otherwise.
  if (RegCreateKeyExW(Root(system), Wide(subkey).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  std::wstring v = Wide(value);
  // A null value name addresses the key's default value. The size is in bytes and must include the
  // terminator: abc takes 8.
  LONG rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                           static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

bool RegistryGetDefault(bool system, const std::string& subkey, std::string* value) {
  wchar_t buf[4096];
  // Leaves 8,190 bytes, or 4,095 characters with the terminator. A longer value makes the query
  // fail and the function return false.
  DWORD size = sizeof buf - sizeof(wchar_t);
  if (RegGetValueW(Root(system), Wide(subkey).c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
    return false;
  *value = Narrow(std::wstring(buf));
  return true;
}

// RegDeleteKeyW does not remove a key that still has subkeys; that case returns false.
bool RegistryDeleteKey(bool system, const std::string& subkey) {
  LONG rc = RegDeleteKeyW(Root(system), Wide(subkey).c_str());
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

}  // namespace zlhost::os
