// A program that takes the stand-alone fingerprint tool's place without doing its work: it
// records its command line (to the file named by ZL_IMPOSTOR_LOG) and exits with the code named
// by ZL_IMPOSTOR_EXIT (default 1), writing nothing into the app data folder. With ZL_IMPOSTOR_HANG
// set it never ends (a tool that never answers).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main() {
  if (const char* log = std::getenv("ZL_IMPOSTOR_LOG")) {
    if (FILE* f = std::fopen(log, "ab")) {
      int n = WideCharToMultiByte(CP_UTF8, 0, GetCommandLineW(), -1, nullptr, 0, nullptr, nullptr);
      char* line = static_cast<char*>(std::malloc(n));
      WideCharToMultiByte(CP_UTF8, 0, GetCommandLineW(), -1, line, n, nullptr, nullptr);
      std::fprintf(f, "%s\n", line);
      std::free(line);
      std::fclose(f);
    }
  }
  if (std::getenv("ZL_IMPOSTOR_HANG")) Sleep(INFINITE);
  const char* code = std::getenv("ZL_IMPOSTOR_EXIT");
  return code ? std::atoi(code) : 1;
}
