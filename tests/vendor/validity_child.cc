// Runs the sensor adapter's operations named on its command line, in order, each in a process of
// its own state, and prints one line per operation:
//   supported=1 status=0 ms=4003 error=...
#include <chrono>
#include <cstdio>
#include <string>

#include "text/utf.h"
#include "unlock/validity.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string op = argv[i];
    auto start = std::chrono::steady_clock::now();
    int result = -1;
    if (op == "supported") result = zl::unlock::ValiditySupported();
    if (op == "has_data") result = zl::unlock::ValidityHasData();
    if (op == "store") result = zl::unlock::ValidityStoreData("login");
    if (op == "verify") result = !zl::unlock::ValidityVerifyUser().empty();
    if (op == "cleanup") zl::unlock::ValidityCleanup(), result = 0;
    long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    std::printf("%s=%d status=%d ms=%ld error=%s\n", op.c_str(), result, zl::unlock::ValidityStatus(), ms,
                zl::text::Utf16ToUtf8(zl::unlock::ValidityLastError()).c_str());
    std::fflush(stdout);
  }
  return 0;
}
