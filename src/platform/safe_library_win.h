// Loading a library by file name without the folders anyone could leave one in.
//
// A bare name is looked for only where the system's safe search looks
// (LOAD_LIBRARY_SEARCH_DEFAULT_DIRS): the program's own folder, the system folder and the folders
// the process added (AddDllDirectory). Never the current folder or PATH: a
// library of that name left in the browser's current folder would otherwise run inside the
// browser. A path is loaded as given (made absolute), its own folder searched for what it needs.
// A system without the safe search flags (Windows 7 before its loader update) refuses them with
// ERROR_INVALID_PARAMETER; there a bare name is tried by full path in the program's folder and
// then the system folder, the same places in the same order.
// Header-only: the stand-alone tools use it too.
#pragma once

#include <windows.h>

#include <string>

namespace zl::platform {

inline HMODULE LoadLibrarySafely(const std::wstring& name, DWORD extraFlags = 0) {
  if (name.empty()) return nullptr;
  const bool bare = name.find_first_of(L"\\/:") == std::wstring::npos;
  std::wstring file = name;
  if (!bare) {
    DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (n == 0) return nullptr;
    file.assign(n, L'\0');
    n = GetFullPathNameW(name.c_str(), n, &file[0], nullptr);
    if (n == 0 || n >= file.size()) return nullptr;
    file.resize(n);
  }
  DWORD search = LOAD_LIBRARY_SEARCH_DEFAULT_DIRS | (bare ? 0 : LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
  if (HMODULE m = LoadLibraryExW(file.c_str(), nullptr, search | extraFlags)) return m;
  if (GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
  if (!bare) return LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH | extraFlags);
  wchar_t folder[MAX_PATH + 1];
  std::wstring candidates[2];
  DWORD n = GetModuleFileNameW(nullptr, folder, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    std::wstring program(folder, n);
    size_t slash = program.find_last_of(L"\\/");
    if (slash != std::wstring::npos) candidates[0] = program.substr(0, slash + 1) + name;
  }
  UINT s = GetSystemDirectoryW(folder, MAX_PATH);
  if (s > 0 && s < MAX_PATH) candidates[1] = std::wstring(folder, s) + L"\\" + name;
  for (const std::wstring& c : candidates) {
    if (c.empty() || GetFileAttributesW(c.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    if (HMODULE m = LoadLibraryExW(c.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH | extraFlags)) return m;
  }
  return nullptr;
}

// Maps |name| for its resources only: nothing of it runs. A bare name is found by the safe search
// above with the file mapped unresolved (neither its entry point nor its imports run) and then
// mapped as data from the full path found: a data mapping by bare name does not keep to the safe
// search everywhere (Wine looks in the current folder for it).
inline HMODULE LoadResourceLibrarySafely(const std::wstring& name) {
  const DWORD asData = LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE;
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return LoadLibrarySafely(name, asData);
  HMODULE located = LoadLibrarySafely(name, DONT_RESOLVE_DLL_REFERENCES);
  if (!located) return nullptr;
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(located, &path[0], static_cast<DWORD>(path.size()));
  FreeLibrary(located);
  if (n == 0 || n >= path.size()) return nullptr;
  path.resize(n);
  return LoadLibraryExW(path.c_str(), nullptr, asData);
}

// Loads a library of the system from the system folder alone (it is never the program's own).
inline HMODULE LoadSystemLibrary(const wchar_t* name) {
  if (HMODULE m = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) return m;
  if (GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
  wchar_t folder[MAX_PATH + 1];
  UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  std::wstring path = std::wstring(folder, n) + L"\\" + name;
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace zl::platform
