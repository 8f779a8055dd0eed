// The sign-on bus across real processes under Windows, beside the bare transport (message-mode
// named pipes, the kind the bus uses) in the same run; a plain program, printing a table:
//
//  one-way      ASONotifyClient to a participant process (bus_child) that sends the text straight
//               back, half the round trip; bare: a process that listens, and per message a
//               connect, one write and a close each way (as the bus does).
//  broadcast/N  one ASONotify broadcast until all N participant processes have echoed it; bare:
//               the same exchange to N listening processes, each answering once.
//
// Usage: bench_bus_win [iterations] [N]. Needs bus_child beside it.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../bus_receipts.h"
#include "bus/message_format.h"
#include "platform/session_identity.h"
#include "support/child_process.h"
#include "zlxpcom.h"

namespace {

using Clock = std::chrono::steady_clock;

// Gives up after 60 seconds, which makes the calling measurement return false and its row read
// "failed".
bool WaitReceived(uint64_t target) { return zl::bench::Receipts::WaitFor(target, std::chrono::seconds(60)); }

// Widens byte by byte without decoding, so it is right only for ASCII, such as the pipe names and
// digits passed here.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

constexpr int kStartMs = 60000;
// Participants and bare echoes: child processes whose standard input ends when they go.
std::vector<std::unique_ptr<zl::test::ChildProcess>> g_children;

// Names of the bus's lock and table, filled once by Setup and sent to each participant in its
// "setup" command, so that parent and children join the same bus. They must hold no space, since a
// space separates them in that command.
std::string g_mutex, g_data;

// Joins the bus once per process. |ready| is set only at the end, so after a failed join the next
// call tries again.
bool Setup() {
  static bool ready = false;
  if (ready) return true;
  // The process id keeps two runs at the same time on separate buses.
  g_mutex = "ZLBENCH_M_" + std::to_string(GetCurrentProcessId());
  g_data = "ZLBENCH_D_" + std::to_string(GetCurrentProcessId());
  // Static because ASOSetupGlobals keeps the pointers, not copies: the texts must live as long as
  // the process uses the bus.
  static std::u16string m = zl::bus::Utf8ToUtf16(g_mutex), d = zl::bus::Utf8ToUtf16(g_data);
  zl::platform::testing::OverrideConsoleSession(zl::platform::kNoSession);
  ASOSetupGlobals(reinterpret_cast<const zl_wchar*>(m.c_str()), reinterpret_cast<const zl_wchar*>(d.c_str()));
  if (ASOInitialize(reinterpret_cast<const zl_wchar*>(u"bench"), nullptr, 0) != 0) return false;
  // This callback is what raises the receipt count; without it every WaitReceived would run into
  // its time limit.
  ASOLIBSetProcessMsgCallback(&zl::bench::Receipts::OnRaw);
  ready = true;
  return true;
}

// Grows the set of participants to at least |n| and never shrinks it. BusBroadcast waits for
// exactly |n| echoes, so call with rising counts: after the one-way run has started 1, a broadcast
// to 20 starts 19 more.
bool EnsureParticipants(size_t n) {
  if (!Setup()) return false;
  while (g_children.size() < n) {
    auto c = std::make_unique<zl::test::ChildProcess>();
    if (!c->Start(zl::test::ProgramPath("bus_child"), {})) return false;
    for (const std::string& cmd : {"setup " + g_mutex + " " + g_data, std::string("console 4294967295"),
                                   "init echo" + std::to_string(g_children.size()), std::string("echo bench")})
      if (!c->WriteLine(cmd)) return false;
    // Answers the last command sent, so start-up stays out of the timings. A child that fails here
    // is dropped with |c| and never counted.
    if (!c->WaitFor("rc echo 0", nullptr, kStartMs)) return false;
    g_children.push_back(std::move(c));
  }
  return true;
}

// The bare exchange.
std::wstring BarePipe(const std::string& what) {
  // Holds the parent's process id, so a child cannot rebuild the name itself and receives it whole
  // on its command line.
  return L"\\\\.\\pipe\\zlbench_" + Wide(what) + L"_" + std::to_wstring(GetCurrentProcessId());
}

// Message mode keeps each write a unit for one read. Unlimited instances let BareReceive make the
// next instance while the current one is still open.
HANDLE BareInstance(const std::wstring& name) {
  return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                          PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
}

// Tries again while all instances are busy; any other error, such as a pipe that does not exist,
// ends it with false.
bool BareSend(const std::wstring& name, const void* msg, DWORD n) {
  for (;;) {
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD w = 0;
      bool ok = WriteFile(h, msg, n, &w, nullptr) && w == n;
      CloseHandle(h);
      return ok;
    }
    if (GetLastError() != ERROR_PIPE_BUSY) return false;
    // The result is not needed: another client may take the freed instance first, so the loop has
    // to try opening again either way.
    WaitNamedPipeW(name.c_str(), 1000);
  }
}

// Waits for one client on |listening| (a fresh instance is made first) and reads its message.
bool BareReceive(const std::wstring& name, HANDLE* listening, char* buf, DWORD cap) {
  // The replacement is made before this client is served, so the name never disappears between
  // messages; a sender finding no pipe would fail instead of waiting.
  HANDLE h = *listening;
  *listening = BareInstance(name);
  // A client can be faster than this call. ERROR_PIPE_CONNECTED means it is already connected,
  // ERROR_NO_DATA that it has already closed its end; in both cases the read below still fetches
  // its message.
  if (!ConnectNamedPipe(h, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED && GetLastError() != ERROR_NO_DATA) {
    CloseHandle(h);
    return false;
  }
  DWORD n = 0;
  // Also false for a message longer than |cap|, as ReadFile then reports that more data is left.
  bool ok = ReadFile(h, buf, cap, &n, nullptr) != 0;
  DisconnectNamedPipe(h);
  CloseHandle(h);
  return ok;
}

// The child's side of the bare exchange. It listens before printing "ready", so the parent may
// send at once, and flushes because output to a pipe is buffered.
int BareEchoMain(const std::wstring& in, const std::wstring& back) {
  HANDLE listening = BareInstance(in);
  std::printf("ready\n");
  std::fflush(stdout);
  char buf[8192];
  for (;;) {
    if (!BareReceive(in, &listening, buf, sizeof buf)) return 0;
    // 16 bytes are the whole of u"<ping/>": 7 units and the closing zero, 2 bytes each.
    if (!BareSend(back, buf, 16)) return 0;
  }
}

// The parent's side: one pipe for all answers and |n| child processes. A constructor cannot return
// failure, so it stops early and callers must compare paths.size() with the count they asked for.
struct BareEchoes {
  explicit BareEchoes(size_t n) {
    back = BarePipe("back");
    listening = BareInstance(back);
    for (size_t i = 0; i < n; ++i) {
      std::string in = "bare" + std::to_string(i);
      auto c = std::make_unique<zl::test::ChildProcess>();
      std::wstring inPipe = BarePipe(in);
      if (!c->Start(zl::test::ProgramPath("bench_bus_win"),
                    {"--bare-echo", std::string(inPipe.begin(), inPipe.end()), std::string(back.begin(), back.end())}) ||
          !c->WaitFor("ready", nullptr, kStartMs))
        return;
      paths.push_back(inPipe);
      kids.push_back(std::move(c));
    }
  }
  ~BareEchoes() { CloseHandle(listening); }  // the echoes are ended with their objects
  std::wstring back;
  // BareReceive swaps this handle for a new instance on each call; the destructor closes the last
  // one.
  HANDLE listening;
  std::vector<std::wstring> paths;
  std::vector<std::unique_ptr<zl::test::ChildProcess>> kids;
};

struct Figures {
  double p50 = 0, p99 = 0;
};

// Sorts its own copy and picks by index: 200 samples give p50 at index 100 and p99 at 198. No
// samples give zeros.
Figures Percentiles(std::vector<double> us) {
  Figures f;
  if (us.empty()) return f;
  std::sort(us.begin(), us.end());
  f.p50 = us[us.size() / 2];
  f.p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  return f;
}

double Since(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

bool BusOneWay(int iterations, Figures* out) {
  if (!EnsureParticipants(1)) return false;
  std::vector<double> us;
  for (int i = 0; i < iterations; ++i) {
    // Taken before sending, since the echo may arrive before ASONotifyClient returns.
    uint64_t before = zl::bench::Receipts::Count();
    auto t0 = Clock::now();
    ASONotifyClient(reinterpret_cast<const zl_wchar*>(u"echo0_"), reinterpret_cast<const zl_wchar*>(u"<ping/>"));
    if (!WaitReceived(before + 1)) return false;
    us.push_back(Since(t0) / 2);
  }
  *out = Percentiles(us);
  return true;
}

bool BareOneWay(int iterations, Figures* out) {
  BareEchoes echo(1);
  if (echo.paths.size() != 1) return false;
  const char16_t msg[] = u"<ping/>";
  char buf[8192];
  std::vector<double> us;
  for (int i = 0; i < iterations; ++i) {
    auto t0 = Clock::now();
    if (!BareSend(echo.paths[0], msg, sizeof msg) || !BareReceive(echo.back, &echo.listening, buf, sizeof buf))
      return false;
    us.push_back(Since(t0) / 2);
  }
  *out = Percentiles(us);
  return true;
}

bool BusBroadcast(size_t n, int iterations, Figures* out) {
  if (!EnsureParticipants(n)) return false;
  std::vector<double> us;
  for (int i = 0; i < iterations; ++i) {
    uint64_t before = zl::bench::Receipts::Count();
    auto t0 = Clock::now();
    ASONotifySimple(reinterpret_cast<const zl_wchar*>(u"bcast"), reinterpret_cast<const zl_wchar*>(u"x"), nullptr,
                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!WaitReceived(before + n)) return false;
    us.push_back(Since(t0));
  }
  *out = Percentiles(us);
  return true;
}

// Sends to all echoes before collecting any answer, so they work side by side. Answers share one
// pipe; an echo that finds it busy waits in BareSend.
bool BareBroadcast(size_t n, int iterations, Figures* out) {
  BareEchoes echo(n);
  if (echo.paths.size() != n) return false;
  const char16_t msg[] = u"<bcast data0=\"x\"/>";
  char buf[8192];
  std::vector<double> us;
  for (int i = 0; i < iterations; ++i) {
    auto t0 = Clock::now();
    for (size_t k = 0; k < n; ++k)
      if (!BareSend(echo.paths[k], msg, sizeof msg)) return false;
    for (size_t k = 0; k < n; ++k)
      if (!BareReceive(echo.back, &echo.listening, buf, sizeof buf)) return false;
    us.push_back(Since(t0));
  }
  *out = Percentiles(us);
  return true;
}

// When either side failed, no figures are printed, as |ours| or |bare| may still hold those of an
// earlier row.
void Row(const char* what, bool ok, bool bareOk, const Figures& ours, const Figures& bare) {
  if (!ok || !bareOk) {
    std::printf("| %s | failed | | | |\n", what);
    return;
  }
  std::printf("| %s | %.0f / %.0f | %.0f / %.0f | %.2fx / %.2fx |\n", what, ours.p50, ours.p99, bare.p50, bare.p99,
              ours.p50 / bare.p50, ours.p99 / bare.p99);
}

}  // namespace

int main(int argc, char** argv) {
  // The benchmark starts itself as the bare echo; this branch must come before anything that joins
  // the bus.
  if (argc == 4 && std::string(argv[1]) == "--bare-echo") return BareEchoMain(Wide(argv[2]), Wide(argv[3]));
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 200;
  const size_t n = argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 20;
  Figures ours, bare;
  std::printf("| path | ours p50 / p99 (us) | bare p50 / p99 (us) | ours / bare |\n|---|---|---|---|\n");
  bool a = BusOneWay(iterations, &ours), b = BareOneWay(iterations, &bare);
  Row("one-way", a, b, ours, bare);
  // A tenth of the iterations but at least 5: 200 gives 20 rounds, 30 gives 5.
  const int rounds = std::max(5, iterations / 10);
  a = BusBroadcast(n, rounds, &ours);
  b = BareBroadcast(n, rounds, &bare);
  Row(("broadcast/" + std::to_string(n)).c_str(), a, b, ours, bare);
  for (auto& c : g_children) c->Wait(10000);  // stdin ends: each participant leaves
  ASOUninitialize();
  return 0;
}
