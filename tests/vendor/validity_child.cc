// Runs the sensor adapter's operations named on its command line, in order, each in a process of
// its own state, and prints one line per operation:
//   supported=1 status=0 ms=4003 error=...
// The store and verify operations show the swipe dialog of this process (Windows: the real
// window; Linux: the headless stand-in), which "cancel" and "close" arm a user for.
//   store:TEXT       stores TEXT (store: alone stores an empty text; store_big a 4000-byte one)
//   verify           prints released=<text>
//   cancel | close   the next dialog is ended with its Cancel button / its close box
//   closed_flag      sets the dialog's closed flag now
//   seal:TEXT        prints sealed=<hex> of TEXT sealed for the dialog-less fingerprint files
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "swipe_driver.h"
#include "text/utf.h"
#include "unlock/app_data.h"
#include "unlock/swipe_dialog.h"
#include "unlock/validity.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::thread user;
  for (int i = 1; i < argc; ++i) {
    std::string op = argv[i];
    auto start = std::chrono::steady_clock::now();
    int result = -1;
    std::string extra;
    const std::u16string none;
    if (op == "supported") result = zl::unlock::ValiditySupported();
    if (op == "has_data") result = zl::unlock::ValidityHasData();
    if (op.rfind("store", 0) == 0) {
      std::string login = op == "store_big" ? std::string(4000, 'x') : op.substr(op.find(':') + 1);
      op = "store";
      result = zl::unlock::ValidityStoreData(login, u"Store", none, none);
    }
    if (op == "verify") {
      std::string released = zl::unlock::ValidityVerifyUser(none, u"Swipe to unlock", none);
      result = !released.empty();
      extra = " released=" + released;
    }
    if (op == "cancel" || op == "close") {
      if (user.joinable()) user.join();
      bool cancel = op == "cancel";
      user = std::thread([cancel] {
        if (!zl::test::WaitForSwipeDialog(120000)) return;
        if (cancel) {
          zl::test::PressSwipeCancel();
        } else {
          zl::test::PressSwipeClose();
        }
      });
      result = 0;
    }
    if (op == "closed_flag") zl::unlock::set_swipe_dialog_closed(), result = 0;
    if (op.rfind("seal:", 0) == 0) {
      std::u16string sealed =
          zl::unlock::protect_unlock_text(zl::text::Utf8ToUtf16(op.substr(5)), zl::unlock::UNLOCK_ENTROPY);
      op = "seal";
      result = !sealed.empty();
      extra = " sealed=" + Hex(zl::text::Utf16ToUtf8(sealed));
    }
    if (op == "cleanup") zl::unlock::ValidityCleanup(), result = 0;
    long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    std::printf("%s=%d status=%d ms=%ld%s error=%s\n", op.c_str(), result, zl::unlock::ValidityStatus(), ms,
                extra.c_str(), zl::text::Utf16ToUtf8(zl::unlock::ValidityLastError()).c_str());
    std::fflush(stdout);
  }
  if (user.joinable()) user.join();
  return 0;
}
