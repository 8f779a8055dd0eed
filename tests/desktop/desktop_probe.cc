// Runs one desktop service in a process of its own and prints its answer, for the tests that
// watch from outside (what the shell received, the system version this program is shown).
//   desktop_probe launch    zl_launch_importer
//   desktop_probe idle      zl_ZLGetIdleTimeTicks
//   desktop_probe idle_lines  zl_ZLGetIdleTimeTicks once per line read from standard input
#include <cstdio>
#include <cstring>

#include "zlxpcom.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (!std::strcmp(argv[1], "launch")) {
    std::printf("launch=%d\n", zl_launch_importer() ? 1 : 0);
  } else if (!std::strcmp(argv[1], "idle")) {
    std::printf("idle=%d\n", zl_ZLGetIdleTimeTicks());
  } else if (!std::strcmp(argv[1], "idle_lines")) {
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
      std::printf("idle=%d\n", zl_ZLGetIdleTimeTicks());
      std::fflush(stdout);
    }
  } else {
    return 2;
  }
  return 0;
}
