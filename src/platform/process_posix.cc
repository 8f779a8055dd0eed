/*
 * Spawns a child from a command line split at blanks, then either polls it against a deadline or
 * leaves it to a detached thread. Both public calls go through Start and take over the pid it
 * gives. Each started child is meant to be reaped by waitpid, since an ended child stays a zombie
 * until then.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "text/utf.h"

extern char** environ;

namespace zl::platform {
namespace {

// Blanks are the sole separators and quotes mean nothing: "tool  -a 'x y'" becomes tool, -a, 'x
// and y'.
bool Start(const std::u16string& application, const std::u16string& commandLine, pid_t* pid) {
  std::string app = text::Utf16ToUtf8(application);
  std::string line = text::Utf16ToUtf8(commandLine);
  std::vector<std::string> words;
  size_t at = 0;
  while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
    size_t end = line.find(' ', at);
    words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    // After the last word this is npos, which makes the next search fail and ends the loop.
    at = end;
  }
  // The program still needs an argv[0] when the command line is empty or all blanks.
  if (words.empty()) words.push_back(app);
  std::vector<char*> argv;
  // argv points into words, so words must not change from here until the spawn.
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  // Descriptors are opened close-on-exec throughout the library: nothing is inherited.
  return posix_spawn(pid, app.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

}  // namespace

bool RunProcess(const std::u16string& application, const std::u16string& commandLine, uint32_t limitMs,
                uint32_t* exitCode) {
  pid_t pid;
  if (!Start(application, commandLine, &pid)) return false;
  *exitCode = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the child runs. The child is polled before the clock is read, so
    // even a limit of 0 looks once.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait is only for collecting the killed child.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *exitCode = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status)) : 0;
  return true;
}

bool StartProcess(const std::u16string& application, const std::u16string& commandLine) {
  pid_t pid;
  if (!Start(application, commandLine, &pid)) return false;
  // Reaped by a waiter of its own so that no zombie stays behind.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace zl::platform
