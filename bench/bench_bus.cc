// The sign-on bus across real processes, beside the bare transport (SOCK_SEQPACKET unix
// sockets, the same kind the bus uses) in the same run.
//
//  BM_BusRoundTrip      ASONotifyClient to a participant process that sends the text straight
//                       back; counters p50_us and p99_us are one-way (half the round trip).
//  BM_SocketRoundTrip   the bare exchange on the same transport: a process that listens, and per
//                       message a connect, one write and a close each way (as the bus does).
//  BM_BusBroadcast/N    one ASONotify broadcast until all N participant processes have echoed it
//                       (the table holds 500 names and the benchmark is one of them: N <= 499).
//  BM_SocketBroadcast/N the bare exchange to N listening processes, each answering once.
// Needs bus_child beside it (built with the tests).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "bin_dir.h"
#include "bus_receipts.h"
#include "bus/message_format.h"
#include "platform/session_identity.h"
#include "zlxpcom.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

bool WaitReceived(uint64_t target) { return zl::bench::Receipts::WaitFor(target, std::chrono::seconds(30)); }

using zl::bench::BinDir;

struct Child {
  pid_t pid;
  int in;
};

std::vector<Child> g_children;
std::string g_mutex, g_data;
bool g_ready = false;

// Reads the child's output until |want| appears.
bool WaitLine(int fd, const std::string& want) {
  std::string got;
  char c;
  while (read(fd, &c, 1) == 1) {
    got += c;
    if (got.find(want) != std::string::npos) return true;
  }
  return false;
}

bool AddEchoParticipant(int index) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::string prog = BinDir() + "/bus_child";
  char* argv[] = {const_cast<char*>(prog.c_str()), nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  if (rc != 0) return false;
  std::string cmds = "setup " + g_mutex + " " + g_data + "\nconsole 4294967295\ninit echo" + std::to_string(index) +
                     "\necho bench\n";
  if (write(in[1], cmds.data(), cmds.size()) != static_cast<ssize_t>(cmds.size())) return false;
  bool ok = WaitLine(out[0], "rc echo 0");
  close(out[0]);
  g_children.push_back({pid, in[1]});
  return ok;
}

bool Setup() {
  if (g_ready) return true;
  std::string dir = "/tmp/zlbus-bench-" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  g_mutex = "ZLBENCH_M_" + std::to_string(getpid());
  g_data = "ZLBENCH_D_" + std::to_string(getpid());
  static std::u16string m = zl::bus::Utf8ToUtf16(g_mutex), d = zl::bus::Utf8ToUtf16(g_data);
  zl::platform::testing::OverrideConsoleSession(zl::platform::kNoSession);
  ASOSetupGlobals(reinterpret_cast<const zl_wchar*>(m.c_str()), reinterpret_cast<const zl_wchar*>(d.c_str()));
  if (ASOInitialize(reinterpret_cast<const zl_wchar*>(u"bench"), nullptr, 0) != 0) return false;
  ASOLIBSetProcessMsgCallback(&zl::bench::Receipts::OnRaw);
  g_ready = true;
  return true;
}

bool EnsureParticipants(size_t n) {
  if (!Setup()) return false;
  while (g_children.size() < n)
    if (!AddEchoParticipant(static_cast<int>(g_children.size()))) return false;
  return true;
}

void Percentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_BusRoundTrip(benchmark::State& state) {
  if (!EnsureParticipants(1)) return state.SkipWithError("cannot start a participant");
  std::vector<double> oneWay;
  for (auto _ : state) {
    uint64_t before = zl::bench::Receipts::Count();
    auto t0 = Clock::now();
    ASONotifyClient(reinterpret_cast<const zl_wchar*>(u"echo0_"), reinterpret_cast<const zl_wchar*>(u"<ping/>"));
    if (!WaitReceived(before + 1)) return state.SkipWithError("no echo");
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    oneWay.push_back(s * 1e6 / 2);
  }
  Percentiles(state, oneWay);
}
BENCHMARK(BM_BusRoundTrip)->UseManualTime()->Iterations(300);

// The bare exchange: a listening SOCK_SEQPACKET socket per end, and per message a connect, one
// write and a close, as the bus does it, with no library in between.
std::string BareDir() { return "/tmp/zlbus-bench-" + std::to_string(getpid()); }

int BareListen(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  unlink(path.c_str());
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, SOMAXCONN) != 0) return -1;
  return fd;
}

bool BareSend(const std::string& path, const void* msg, size_t n) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && send(fd, msg, n, MSG_NOSIGNAL) == ssize_t(n);
  close(fd);
  return ok;
}

bool BareReceive(int listener, char* buf, size_t cap) {
  int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return false;
  ssize_t n = recv(c, buf, cap, 0);
  close(c);
  return n > 0;
}

// A process that answers every message on |listener| with the same bytes to |back|.
pid_t BareEcho(int listener, const std::string& back) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  char buf[8192];
  for (;;) {
    int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) _exit(0);
    ssize_t n = recv(c, buf, sizeof buf, 0);
    close(c);
    if (n <= 0) continue;
    BareSend(back, buf, static_cast<size_t>(n));
  }
}

struct BareEchoes {
  explicit BareEchoes(size_t n) {
    mkdir(BareDir().c_str(), 0700);
    back = BareListen(BareDir() + "/bare-back");
    for (size_t i = 0; i < n && back >= 0; ++i) {
      std::string path = BareDir() + "/bare" + std::to_string(i);
      int l = BareListen(path);
      if (l < 0) break;
      pids.push_back(BareEcho(l, BareDir() + "/bare-back"));
      close(l);
      paths.push_back(path);
    }
  }
  ~BareEchoes() {
    for (pid_t p : pids) kill(p, SIGKILL);
    for (pid_t p : pids) waitpid(p, nullptr, 0);
    for (const auto& p : paths) unlink(p.c_str());
    if (back >= 0) close(back);
    unlink((BareDir() + "/bare-back").c_str());
  }
  bool ok(size_t n) const { return back >= 0 && pids.size() == n; }
  int back = -1;
  std::vector<pid_t> pids;
  std::vector<std::string> paths;
};

void BM_SocketRoundTrip(benchmark::State& state) {
  BareEchoes echo(1);
  if (!echo.ok(1)) return state.SkipWithError("cannot start the bare echo");
  const char16_t msg[] = u"<ping/>";
  char buf[8192];
  std::vector<double> oneWay;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!BareSend(echo.paths[0], msg, sizeof msg) || !BareReceive(echo.back, buf, sizeof buf))
      return state.SkipWithError("bare exchange failed");
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(s);
    oneWay.push_back(s * 1e6 / 2);
  }
  Percentiles(state, oneWay);
}
BENCHMARK(BM_SocketRoundTrip)->UseManualTime()->Iterations(300);

void BM_BusBroadcast(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  if (!EnsureParticipants(n)) return state.SkipWithError("cannot start participants");
  if (g_children.size() != n) return state.SkipWithError("participants must grow with N");
  std::u16string v = u"x";
  for (auto _ : state) {
    uint64_t before = zl::bench::Receipts::Count();
    auto t0 = Clock::now();
    ASONotifySimple(reinterpret_cast<const zl_wchar*>(u"bcast"), reinterpret_cast<const zl_wchar*>(v.c_str()), nullptr,
                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!WaitReceived(before + n)) return state.SkipWithError("not every participant answered");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
}
BENCHMARK(BM_BusBroadcast)->Arg(1)->Arg(10)->Arg(100)->Arg(499)->UseManualTime()->Iterations(20);

void BM_SocketBroadcast(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  BareEchoes echo(n);
  if (!echo.ok(n)) return state.SkipWithError("cannot start the bare echoes");
  const char16_t msg[] = u"<bcast data0=\"x\"/>";
  char buf[8192];
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (size_t i = 0; i < n; ++i)
      if (!BareSend(echo.paths[i], msg, sizeof msg)) return state.SkipWithError("bare send failed");
    for (size_t i = 0; i < n; ++i)
      if (!BareReceive(echo.back, buf, sizeof buf)) return state.SkipWithError("bare receive failed");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
}
BENCHMARK(BM_SocketBroadcast)->Arg(1)->Arg(10)->Arg(100)->Arg(499)->UseManualTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const Child& c : g_children) close(c.in);  // stdin ends: each participant leaves
  for (const Child& c : g_children) waitpid(c.pid, nullptr, 0);
  if (g_ready) ASOUninitialize();
  benchmark::Shutdown();
  // The endpoint folder goes; the table and lock go with their last user as this process ends.
  std::error_code ec;
  std::filesystem::remove_all("/tmp/zlbus-bench-" + std::to_string(getpid()), ec);
  return 0;
}
