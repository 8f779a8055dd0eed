// Runs the sensor adapter's operations named on its command line, in order, each in a process of
// its own state, and prints one line per operation:
//   supported=1 status=0 ms=4003 error=...
// Store and verify go through the exports, as the add-on calls them, and show the swipe dialog
// of this process (Windows: the real window; Linux: the headless stand-in). Their lines also
// carry slots=wiped when the unlock slots were left wiped and cleared, else slots=dirty.
//   store:TEXT       stores TEXT with the texts "Store login", "Swipe to store", "Stop"
//   store_null       stores with NULL for every argument
//   store_fit        stores the longest login whose sealed text the result slot holds
//   store_over       stores a login one byte longer than that
//   verify           prints released=<text>; the texts NULL, "Swipe to unlock", NULL
//   verify_null      the same with NULL for every argument
//   leave:TEXT       leaves TEXT, sealed as a capture step would, in the result slot now
//   closed_flag      sets the dialog's closed flag now
//   seal:TEXT        prints sealed=<hex> of TEXT sealed for the dialog-less fingerprint files
//   tty              (Linux) standard input becomes a terminal that receives, line by line, what
//                    the test writes to the child (the end of it as the terminal's end of input)
//   tty_idle         (Linux) standard input becomes a terminal nobody ever types at; what the
//                    test writes stays for exit_on_line
//   has_data_async   starts has_data on a thread of its own and goes on at once
//   exit_on_line     waits for a line from the test, then ends the process through exit()
// What the user does at each dialog, in order (a dialog with nothing left to do is reported as
// "dialog=unexpected" and cancelled):
//   cancel | close        presses its Cancel button / its close box
//   fill_cancel:TEXT      acts as a capture step: leaves TEXT, sealed, in the result slot; Cancel
//   fill_raw_cancel:HEX   leaves the bytes HEX, NUL-terminated, in the result slot; Cancel
//   fill_full_cancel      fills the whole result slot with a sealed text, no terminator; Cancel
// At each dialog the user first prints what it shows and what the slots hold:
//   dialog=cancel title=... prompt=... caption=... store=1 data=<the data to store, opened>
//   result=empty|dirty
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include "swipe_driver.h"
#include "text/utf.h"
#include "unlock/app_data.h"
#include "unlock/swipe_dialog.h"
#include "unlock/validity.h"
#include "zlxpcom.h"

namespace {

using zl::unlock::ValidityUnlockSlots;

std::mutex g_printLock;
void Print(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_printLock);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string Utf8(const std::u16string& s) { return zl::text::Utf16ToUtf8(s); }

// |text| sealed as the adapter seals a default login (empty entropy).
std::string Sealed(const std::string& text) {
  return Utf8(zl::unlock::protect_unlock_text(zl::text::Utf8ToUtf16(text), std::string()));
}

void LeaveInResultSlot(const std::string& text) {
  ValidityUnlockSlots& slots = zl::unlock::validity_unlock_slots();
  std::string sealed = Sealed(text);
  std::memset(slots.result, 0, sizeof slots.result);
  std::memcpy(slots.result, sealed.data(), std::min(sealed.size(), sizeof slots.result - 1));
}

// The bytes of |hex|, NUL-terminated, in the result slot.
void LeaveRaw(const std::string& hex) {
  ValidityUnlockSlots& slots = zl::unlock::validity_unlock_slots();
  std::memset(slots.result, 0, sizeof slots.result);
  for (size_t i = 0; i + 1 < hex.size() && i / 2 + 1 < sizeof slots.result; i += 2)
    slots.result[i / 2] = static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
}

bool SlotsWiped() {
  const ValidityUnlockSlots& slots = zl::unlock::validity_unlock_slots();
  if (slots.dataToStore) return false;
  for (char c : slots.result) {
    if (c) return false;
  }
  return true;
}

// The longest login of 'x' whose sealed text stays below the result slot's size.
size_t LongestFittingLogin() {
  size_t lo = 1, hi = zl::unlock::kValidityResultSlot;  // lo fits, hi does not
  while (hi - lo > 1) {
    size_t mid = (lo + hi) / 2;
    (Sealed(std::string(mid, 'x')).size() < zl::unlock::kValidityResultSlot ? lo : hi) = mid;
  }
  return lo;
}

// The whole result slot, without a terminator, filled with the start of the shortest login
// sealed beyond it (on Linux exactly a whole sealed text).
void LeaveFull() {
  ValidityUnlockSlots& slots = zl::unlock::validity_unlock_slots();
  std::string sealed = Sealed(std::string(LongestFittingLogin() + 1, 'x'));
  sealed.resize(sizeof slots.result, '=');
  std::memcpy(slots.result, sealed.data(), sizeof slots.result);
}

// The user in front of the screen: handles each dialog that the operations show.
class User {
 public:
  void Add(const std::string& action) {
    std::lock_guard<std::mutex> hold(lock_);
    actions_.push_back(action);
  }
  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  void OperationDone() { ++done_; }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  template <class F>
  bool PollUntil(F ready) {
    while (!ready()) {
      if (stop_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  void Run() {
    for (;;) {
      if (!PollUntil([] { return zl::test::SwipeDialogShown(); })) return;
      int shownDuring = done_;
      std::string action = "unexpected";
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (!actions_.empty()) {
          action = actions_.front();
          actions_.pop_front();
        }
      }
      const ValidityUnlockSlots& slots = zl::unlock::validity_unlock_slots();
      std::string data = "null";
      if (slots.dataToStore) {
        std::u16string sealed = slots.dataToStore;
        data = sealed.empty() ? "-" : Utf8(zl::unlock::unprotect_unlock_text(sealed, std::string()));
        if (data.size() > 40) data = data.substr(0, 40) + "...(" + std::to_string(data.size()) + ")";
      }
      std::string title = Utf8(zl::test::SwipeText(0));
      if (title.size() > 40) title = title.substr(0, 40) + "...";
      Print("dialog=" + action.substr(0, action.find(':')) + " title=" + title +
            " prompt=" + Utf8(zl::test::SwipeText(1001)) + " caption=" + Utf8(zl::test::SwipeText(2)) + " store=" +
            std::to_string(slots.store) + " data=" + data + " result=" + (slots.result[0] ? "dirty" : "empty"));
      if (action.rfind("fill_cancel:", 0) == 0) LeaveInResultSlot(action.substr(12));
      if (action.rfind("fill_raw_cancel:", 0) == 0) LeaveRaw(action.substr(16));
      if (action == "fill_full_cancel") LeaveFull();
      if (action == "close") {
        zl::test::PressSwipeClose();
      } else {
        zl::test::PressSwipeCancel();
      }
      // The operation that showed this dialog ends before the next dialog is looked for.
      if (!PollUntil([&] { return done_ > shownDuring; })) return;
    }
  }

  std::mutex lock_;
  std::deque<std::string> actions_;
  std::atomic<int> done_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool IsAction(const std::string& op) {
  return op == "cancel" || op == "close" || op == "fill_full_cancel" || op.rfind("fill_cancel:", 0) == 0 ||
         op.rfind("fill_raw_cancel:", 0) == 0;
}

#if !defined(_WIN32)
// Where the test's lines arrive: standard input, or its copy once a terminal took its place.
int g_commands = 0;
#endif

// Makes standard input a pseudo-terminal; with |feed|, a thread types the test's lines into it.
bool MakeTerminal(bool feed) {
#if defined(_WIN32)
  (void)feed;
  return false;
#else
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) return false;
  termios mode{};
  tcgetattr(slave, &mode);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);  // nobody reads the terminal's screen
  tcsetattr(slave, TCSANOW, &mode);
  g_commands = dup(STDIN_FILENO);
  dup2(slave, STDIN_FILENO);
  close(slave);
  if (feed) {
    std::thread([master] {
      char c;
      while (read(g_commands, &c, 1) == 1) {
        if (write(master, &c, 1) != 1) return;
      }
      char eof = 4;  // the terminal's end of input (^D)
      if (write(master, &eof, 1) != 1) return;
    }).detach();
  }
  return true;
#endif
}

std::string Take(char* s) {
  std::string out = s ? s : "(null)";
  zl_free(s);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  User user;
  user.Start();
  for (int i = 1; i < argc; ++i) {
    std::string op = argv[i];
    if (IsAction(op)) {
      user.Add(op);
      continue;
    }
    auto start = std::chrono::steady_clock::now();
    int result = -1;
    std::string extra;
    bool unlock = false;
    if (op == "supported") result = zl::unlock::ValiditySupported();
    if (op == "has_data") result = zl::unlock::ValidityHasData();
    if (op.rfind("store", 0) == 0) {
      unlock = true;
      if (op == "store_null") {
        result = zl_validity_store_data(nullptr, nullptr, nullptr, nullptr);
      } else {
        std::string login = op.substr(op.find(':') + 1);
        if (op == "store_fit" || op == "store_over") {
          login.assign(LongestFittingLogin() + (op == "store_over" ? 1 : 0), 'x');
          extra = " length=" + std::to_string(login.size());
        }
        result = zl_validity_store_data(login.c_str(), "Store login", "Swipe to store", "Stop");
      }
      op = "store";
    }
    if (op == "verify" || op == "verify_null") {
      unlock = true;
      std::string released = op == "verify_null"
                                 ? Take(zl_validity_verify_user(nullptr, nullptr, nullptr, nullptr))
                                 : Take(zl_validity_verify_user("ignored", nullptr, "Swipe to unlock", nullptr));
      op = "verify";
      result = !released.empty();
      extra = " released=" + released;
    }
    if (unlock) {
      extra += std::string(" slots=") + (SlotsWiped() ? "wiped" : "dirty");
      user.OperationDone();
    }
    if (op.rfind("leave:", 0) == 0) LeaveInResultSlot(op.substr(6)), op = "leave", result = 0;
    if (op == "closed_flag") zl::unlock::set_swipe_dialog_closed(), result = 0;
    if (op.rfind("seal:", 0) == 0) {
      std::u16string sealed =
          zl::unlock::protect_unlock_text(zl::text::Utf8ToUtf16(op.substr(5)), zl::unlock::UNLOCK_ENTROPY);
      op = "seal";
      result = !sealed.empty();
      extra = " sealed=" + Hex(Utf8(sealed));
    }
    if (op == "cleanup") zl::unlock::ValidityCleanup(), result = 0;
    if (op == "tty" || op == "tty_idle") result = MakeTerminal(op == "tty");
    if (op == "has_data_async") {
      std::thread([] { zl::unlock::ValidityHasData(); }).detach();
      result = 0;
    }
    if (op == "exit_on_line") {
      char c = 0;
#if defined(_WIN32)
      while (std::fread(&c, 1, 1, stdin) == 1 && c != '\n') {
      }
#else
      while (read(g_commands, &c, 1) == 1 && c != '\n') {
      }
#endif
      // Static destructors run, the adapter's unload clean-up among them.
      std::exit(0);
    }
    long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    Print(op + "=" + std::to_string(result) + " status=" + std::to_string(zl::unlock::ValidityStatus()) +
          " ms=" + std::to_string(ms) + extra + " error=" + Utf8(zl::unlock::ValidityLastError()));
  }
  user.Stop();
  return 0;
}
