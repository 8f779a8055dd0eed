// Asks the fingerprint card store whether it is available, as a program of its own so that the
// system version it reports can be chosen per program, and prints "supported=0" or "supported=1".
#include <cstdio>

#include "zlxpcom.h"

int main() {
  std::printf("supported=%d\n", zl_trueapi_supported() ? 1 : 0);
  std::fflush(stdout);
  return 0;
}
