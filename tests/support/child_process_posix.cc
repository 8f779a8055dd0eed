/*
 * Runs a child program with pipes on its standard input and output, and finds or stops processes
 * through /proc. Spawn fills pid_, in_ and out_, and the other ChildProcess methods work on these.
 * Writing and closing the input share inputLock_, while reading takes no lock. WaitExit polls for
 * the end and stores the code in exitCode_.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "child_process.h"

extern char** environ;

namespace zl::test {

bool ChildProcess::Spawn(const std::string& program, const std::vector<std::string>& args) {
  int inPipe[2], outPipe[2];
  // O_CLOEXEC keeps the pipe ends out of the started program. The dup2 copies at 0 and 1 lack the
  // flag, so only those survive. If the child kept a write end of its own input, it would never
  // see end of file there.
  if (pipe2(inPipe, O_CLOEXEC) != 0) return false;
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    close(inPipe[0]), close(inPipe[1]);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  // posix_spawn returns its error number directly, so rc is tested and not errno.
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops the child's ends, so that ReadSome gets 0 once the last writer of the output
  // is gone.
  close(inPipe[0]);
  close(outPipe[1]);
  if (rc != 0) {
    close(inPipe[1]), close(outPipe[0]);
    return false;
  }
  // Writing to a child that has ended then fails with EPIPE in WriteAll instead of killing the
  // test program. The setting holds for the whole process.
  signal(SIGPIPE, SIG_IGN);
  pid_ = static_cast<unsigned long>(pid);
  in_ = inPipe[1];
  out_ = outPipe[0];
  return true;
}

long ChildProcess::ReadSome(char* buf, size_t n) {
  for (;;) {
    ssize_t r = read(static_cast<int>(out_), buf, n);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<long>(r);
  }
}

bool ChildProcess::WriteAll(const char* data, size_t n) {
  // Held for the whole text, so two writers cannot mix their bytes and CloseInput cannot close the
  // descriptor in mid-write.
  std::lock_guard<std::mutex> g(inputLock_);
  if (in_ < 0) return false;
  while (n > 0) {
    ssize_t w = write(static_cast<int>(in_), data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w, n -= static_cast<size_t>(w);
  }
  return true;
}

int ChildProcess::WaitExit(int timeoutMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    // WNOHANG makes this a poll, made before the deadline check, so a timeout of 0 still notices a
    // child that has ended.
    pid_t r = waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    if (r == static_cast<pid_t>(pid_)) {
      exited_ = true;
      // Death by a signal becomes 128 plus its number: SIGKILL (9) gives 137.
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitCode_;
    }
    // A child already collected makes waitpid fail, so a repeated call returns the stored code.
    if (r < 0) {
      exited_ = true;
      return exitCode_;
    }
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::KillNow() { kill(static_cast<pid_t>(pid_), SIGKILL); }

void ChildProcess::CloseInput() {
  std::lock_guard<std::mutex> g(inputLock_);
  if (in_ >= 0) close(static_cast<int>(in_)), in_ = -1;
}

void ChildProcess::CloseHandles() {
  if (out_ >= 0) close(static_cast<int>(out_)), out_ = -1;
}

std::vector<unsigned long> ProcessesNaming(const std::string& needle) {
  std::vector<unsigned long> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9' || std::atoi(e->d_name) == getpid()) continue;
    for (const char* part : {"/environ", "/cmdline"}) {
      std::ifstream in(std::string("/proc/") + e->d_name + part, std::ios::binary);
      // Both files separate their entries with NUL bytes, which std::string keeps and searches
      // across. A file that cannot be read gives an empty text.
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find(needle) != std::string::npos) {
        found.push_back(static_cast<unsigned long>(std::atol(e->d_name)));
        break;
      }
    }
  }
  closedir(proc);
  return found;
}

bool StopProcessesNaming(const std::string& needle, int timeoutMs) {
  // SIGTERM goes out once, to the processes of this first scan. The loop below only watches until
  // no match is left.
  for (unsigned long pid : ProcessesNaming(needle)) kill(static_cast<pid_t>(pid), SIGTERM);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!ProcessesNaming(needle).empty()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace zl::test
