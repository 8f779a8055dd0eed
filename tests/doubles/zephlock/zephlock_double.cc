// The desktop application's stand-in: appends its arguments to the file named in
// ZL_ZEPHLOCK_LOG and exits.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* log = std::getenv("ZL_ZEPHLOCK_LOG");
  if (!log) return 1;
  FILE* f = std::fopen(log, "ab");
  if (!f) return 1;
  std::fprintf(f, "argc=%d", argc);
  for (int i = 1; i < argc; ++i) std::fprintf(f, " [%s]", argv[i]);
  std::fprintf(f, "\n");
  std::fclose(f);
  return 0;
}
