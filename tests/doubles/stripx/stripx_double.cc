// The toolbar library's stand-in. Its items depend on the toolbar argument:
//   0  no items
//   2  two items with a kind-0 image each (ids 100, 101) and no other kinds
//   3  one item: kind 0 id 0x10064 (PNG 100 by its low 16 bits), kind 1 id 102, kind 2 id 500
//      (no such image)
// Every call is appended to the file named in ZL_STRIPX_LOG, language tags in UTF-8.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Tag(const wchar_t* tag) {
  if (!tag) return "(null)";
  int n = WideCharToMultiByte(CP_UTF8, 0, tag, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, tag, -1, &s[0], n, nullptr, nullptr);
  return "[" + s + "]";
}

void Log(const std::string& line) {
  wchar_t path[1024] = {};
  DWORD n = GetEnvironmentVariableW(L"ZL_STRIPX_LOG", path, 1024);
  if (!n || n >= 1024) return;
  FILE* f = _wfopen(path, L"ab");
  if (!f) return;
  std::fputs((line + "\n").c_str(), f);
  std::fclose(f);
}

}  // namespace

extern "C" {

__declspec(dllexport) int ZLGetResourceID(int arg, const wchar_t* tag, int index, int kind) {
  Log("ZLGetResourceID " + std::to_string(arg) + " " + Tag(tag) + " " + std::to_string(index) + " " +
      std::to_string(kind));
  if (arg == 2 && index < 2) return kind == 0 ? 100 + index : -1;
  if (arg == 3 && index == 0) return kind == 0 ? 0x10064 : kind == 1 ? 102 : 500;
  return -1;
}

__declspec(dllexport) int ZLClickFF(int arg) {
  Log("ZLClickFF " + std::to_string(arg));
  return arg + 1000;
}

__declspec(dllexport) int ZLShowZephlockSearch(int arg, const wchar_t* tag) {
  Log("ZLShowZephlockSearch " + std::to_string(arg) + " " + Tag(tag));
  return 77;
}

__declspec(dllexport) int ZLSearchCoordinates(int arg, const wchar_t* tag, const RECT* r) {
  Log("ZLSearchCoordinates " + std::to_string(arg) + " " + Tag(tag) + " {" + std::to_string(r->left) + ", " +
      std::to_string(r->top) + ", " + std::to_string(r->right) + ", " + std::to_string(r->bottom) + "}");
  return 78;
}

}  // extern "C"
