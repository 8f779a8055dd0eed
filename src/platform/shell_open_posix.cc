/*
 * Converts UTF-16 names and parameters to UTF-8 argument vectors and starts them as child
 * processes. A started child still has to be reaped: ShellRunAndWait does so on the calling thread
 * after a timed wait, while ShellStart and ShellOpenDocument hand the pid to a detached thread.
 * The timed wait leaves the child unreaped, so the pid still names that child when it is killed or
 * collected.
 */
#include "platform/shell_open.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "text/utf.h"

extern char** environ;

namespace zl::platform {
namespace {

// The argument pointers borrow from |args|, which outlives the call. posix_spawn returns its error
// number directly, so 0 means started.
bool Spawn(const std::string& program, const std::vector<std::string>& args, bool searchPath, pid_t* pid) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int rc = searchPath ? posix_spawnp(pid, program.c_str(), nullptr, nullptr, argv.data(), environ)
                      : posix_spawn(pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  return rc == 0;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A death by signal is reported the way shells do, as 128 plus the signal: SIGKILL (9) gives
  // 137, while exit(3) gives 3. That leaves -1 for a failed wait.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Whether child |pid| ends within |limitMs|; it is not reaped. Waits on a process descriptor
// where the kernel has them, else checks the child at short intervals.
bool EndsWithin(pid_t pid, uint32_t limitMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
#if defined(SYS_pidfd_open)
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  int pidfd = -1;
#endif
  while (true) {
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 while the child still runs and leaves si_pid at 0, hence
    // the pid comparison.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (pidfd >= 0) close(pidfd);
      return false;
    }
    if (pidfd >= 0) {
      pollfd fd{pidfd, POLLIN, 0};
      // The cap keeps the timeout within int. With 2500 ms left, the waits last at most 1000, 1000
      // and 500 ms, with a fresh check after each.
      poll(&fd, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
    }
  }
  if (pidfd >= 0) close(pidfd);
  return true;
}

// A started program that nobody waits for is reaped in the background.
void ReapLater(pid_t pid) { std::thread([pid] { WaitFor(pid); }).detach(); }

}  // namespace

std::u16string ProgramFileName(const std::u16string& base) { return base; }

bool ShellStart(const std::u16string&, const std::u16string& program, const std::u16string& parameter) {
  std::string p = text::Utf16ToUtf8(program);
  pid_t pid;
  if (!Spawn(p, {p, text::Utf16ToUtf8(parameter)}, false, &pid)) return false;
  ReapLater(pid);
  return true;
}

bool ShellRunAndWait(const std::u16string& program, const std::u16string& parameter, uint32_t timeLimitMs,
                     uint32_t* exitCode) {
  std::string p = text::Utf16ToUtf8(program);
  pid_t pid;
  if (!Spawn(p, {p, text::Utf16ToUtf8(parameter)}, false, &pid)) return false;
  if (!EndsWithin(pid, timeLimitMs)) {
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this blocking wait ends; without it the child would stay a
    // zombie.
    WaitFor(pid);
    return false;
  }
  int code = WaitFor(pid);
  if (code < 0) return false;
  *exitCode = static_cast<uint32_t>(code);
  return true;
}

void ShellOpenDocument(const std::u16string& path) {
  std::string p = text::Utf16ToUtf8(path);
  if (p.empty()) return;
  // A path that starts with "-" would read as an option.
  if (p[0] == '-') p = "./" + p;
  pid_t pid;
  if (Spawn("xdg-open", {"xdg-open", p}, true, &pid)) ReapLater(pid);
}

}  // namespace zl::platform
