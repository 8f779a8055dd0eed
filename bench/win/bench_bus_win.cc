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
#include <mutex>
#include <string>
#include <vector>

#include "bus/message_format.h"
#include "platform/session_identity.h"
#include "zlxpcom.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_lock;
std::condition_variable g_cv;
uint64_t g_received = 0;

bool OnRaw(const zl_wchar*, uint32_t, void*, uint32_t*) {
  std::lock_guard<std::mutex> g(g_lock);
  ++g_received;
  g_cv.notify_all();
  return true;
}

uint64_t Received() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_received;
}

bool WaitReceived(uint64_t target) {
  std::unique_lock<std::mutex> g(g_lock);
  return g_cv.wait_for(g, std::chrono::seconds(60), [&] { return g_received >= target; });
}

std::wstring BinDir() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring p(buf, n);
  return p.substr(0, p.find_last_of(L"\\/"));
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A child process whose standard input we write; its output is read until a line appears.
struct Child {
  HANDLE process = nullptr, in = nullptr, out = nullptr;
};
std::vector<Child> g_children, g_bare;

bool Spawn(const std::wstring& cmdLine, Child* c) {
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  HANDLE inR, inW, outR, outW;
  if (!CreatePipe(&inR, &inW, &sa, 0)) return false;
  if (!CreatePipe(&outR, &outW, &sa, 0)) return false;
  SetHandleInformation(inW, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inR;
  si.hStdOutput = outW;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi = {};
  std::wstring line = cmdLine;
  BOOL ok = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(inR);
  CloseHandle(outW);
  if (!ok) return false;
  CloseHandle(pi.hThread);
  c->process = pi.hProcess;
  c->in = inW;
  c->out = outR;
  return true;
}

bool WriteText(HANDLE h, const std::string& s) {
  DWORD w = 0;
  return WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &w, nullptr) && w == s.size();
}

bool WaitLine(HANDLE h, const std::string& want) {
  std::string got;
  char c;
  DWORD n;
  while (ReadFile(h, &c, 1, &n, nullptr) && n == 1) {
    got += c;
    if (got.find(want) != std::string::npos) return true;
  }
  return false;
}

std::string g_mutex, g_data;

bool Setup() {
  static bool ready = false;
  if (ready) return true;
  g_mutex = "ZLBENCH_M_" + std::to_string(GetCurrentProcessId());
  g_data = "ZLBENCH_D_" + std::to_string(GetCurrentProcessId());
  static std::u16string m = zl::bus::Utf8ToUtf16(g_mutex), d = zl::bus::Utf8ToUtf16(g_data);
  zl::platform::testing::OverrideConsoleSession(zl::platform::kNoSession);
  ASOSetupGlobals(reinterpret_cast<const zl_wchar*>(m.c_str()), reinterpret_cast<const zl_wchar*>(d.c_str()));
  if (ASOInitialize(reinterpret_cast<const zl_wchar*>(u"bench"), nullptr, 0) != 0) return false;
  ASOLIBSetProcessMsgCallback(&OnRaw);
  ready = true;
  return true;
}

bool EnsureParticipants(size_t n) {
  if (!Setup()) return false;
  while (g_children.size() < n) {
    Child c;
    if (!Spawn(L"\"" + BinDir() + L"\\bus_child.exe\"", &c)) return false;
    std::string cmds = "setup " + g_mutex + " " + g_data + "\nconsole 4294967295\ninit echo" +
                       std::to_string(g_children.size()) + "\necho bench\n";
    if (!WriteText(c.in, cmds) || !WaitLine(c.out, "rc echo 0")) return false;
    CloseHandle(c.out);
    g_children.push_back(c);
  }
  return true;
}

// The bare exchange.
std::wstring BarePipe(const std::string& what) {
  return L"\\\\.\\pipe\\zlbench_" + Wide(what) + L"_" + std::to_wstring(GetCurrentProcessId());
}

HANDLE BareInstance(const std::wstring& name) {
  return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                          PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
}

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
    WaitNamedPipeW(name.c_str(), 1000);
  }
}

// Waits for one client on |listening| (a fresh instance is made first) and reads its message.
bool BareReceive(const std::wstring& name, HANDLE* listening, char* buf, DWORD cap) {
  HANDLE h = *listening;
  *listening = BareInstance(name);
  if (!ConnectNamedPipe(h, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED && GetLastError() != ERROR_NO_DATA) {
    CloseHandle(h);
    return false;
  }
  DWORD n = 0;
  bool ok = ReadFile(h, buf, cap, &n, nullptr) != 0;
  DisconnectNamedPipe(h);
  CloseHandle(h);
  return ok;
}

int BareEchoMain(const std::wstring& in, const std::wstring& back) {
  HANDLE listening = BareInstance(in);
  std::printf("ready\n");
  std::fflush(stdout);
  char buf[8192];
  for (;;) {
    if (!BareReceive(in, &listening, buf, sizeof buf)) return 0;
    if (!BareSend(back, buf, 16)) return 0;
  }
}

struct BareEchoes {
  explicit BareEchoes(size_t n) {
    back = BarePipe("back");
    listening = BareInstance(back);
    for (size_t i = 0; i < n; ++i) {
      std::wstring in = BarePipe("bare" + std::to_string(i));
      Child c;
      if (!Spawn(L"\"" + BinDir() + L"\\bench_bus_win.exe\" --bare-echo " + in + L" " + back, &c) ||
          !WaitLine(c.out, "ready"))
        return;
      paths.push_back(in);
      kids.push_back(c);
    }
  }
  ~BareEchoes() {
    for (Child& c : kids) {
      TerminateProcess(c.process, 0);
      WaitForSingleObject(c.process, 5000);
      CloseHandle(c.process);
      CloseHandle(c.in);
      CloseHandle(c.out);
    }
    CloseHandle(listening);
  }
  std::wstring back;
  HANDLE listening;
  std::vector<std::wstring> paths;
  std::vector<Child> kids;
};

struct Figures {
  double p50 = 0, p99 = 0;
};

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
    uint64_t before = Received();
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
    uint64_t before = Received();
    auto t0 = Clock::now();
    ASONotifySimple(reinterpret_cast<const zl_wchar*>(u"bcast"), reinterpret_cast<const zl_wchar*>(u"x"), nullptr,
                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!WaitReceived(before + n)) return false;
    us.push_back(Since(t0));
  }
  *out = Percentiles(us);
  return true;
}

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
  if (argc == 4 && std::string(argv[1]) == "--bare-echo") return BareEchoMain(Wide(argv[2]), Wide(argv[3]));
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 200;
  const size_t n = argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 20;
  Figures ours, bare;
  std::printf("| path | ours p50 / p99 (us) | bare p50 / p99 (us) | ours / bare |\n|---|---|---|---|\n");
  bool a = BusOneWay(iterations, &ours), b = BareOneWay(iterations, &bare);
  Row("one-way", a, b, ours, bare);
  const int rounds = std::max(5, iterations / 10);
  a = BusBroadcast(n, rounds, &ours);
  b = BareBroadcast(n, rounds, &bare);
  Row(("broadcast/" + std::to_string(n)).c_str(), a, b, ours, bare);
  for (Child& c : g_children) CloseHandle(c.in);  // stdin ends: each participant leaves
  for (Child& c : g_children) {
    WaitForSingleObject(c.process, 10000);
    CloseHandle(c.process);
  }
  ASOUninitialize();
  return 0;
}
