// Real child processes for multi-process tests: started with their standard input and output
// connected to the test (posix_spawn natively, CreateProcessW under Windows), driven line by
// line, waited for or killed.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zl::test {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts |program| (a path) with |args|. False when it cannot be started.
  bool Start(const std::string& program, const std::vector<std::string>& args);
  // Starts |program| like Start, but keeps its output as raw bytes for ReadBytes (no lines).
  bool StartRaw(const std::string& program, const std::vector<std::string>& args);
  // Writes |data| as it is to the child's standard input.
  bool WriteBytes(const std::string& data);
  // Waits up to |timeoutMs| for |n| more bytes of raw output and moves them into |out|. False
  // on time-out or when the child's output ended first (what arrived stays for later calls).
  bool ReadBytes(size_t n, std::string* out, int timeoutMs);
  // True once the child's output has ended and every raw byte was read.
  bool RawDrained();
  // Writes |line| and a newline to the child's standard input.
  bool WriteLine(const std::string& line);
  // Waits up to |timeoutMs| for the first unread output line that starts with |prefix|; the
  // lines before it are kept for later calls. False on time-out or when the child ended.
  bool WaitFor(const std::string& prefix, std::string* line, int timeoutMs);
  // Every output line seen so far, in order (read or not).
  std::vector<std::string> AllLines();
  // Lines starting with |prefix| received so far, without consuming them.
  size_t CountLines(const std::string& prefix);
  // Closes standard input and waits up to |timeoutMs| for the exit; the exit code, or -1.
  int Wait(int timeoutMs);
  // Ends the child at once (SIGKILL / TerminateProcess) and reaps it.
  void Kill();
  unsigned long pid() const { return pid_; }

 private:
  void ReaderLoop();
  void CloseInput();

  unsigned long pid_ = 0;
  void* process_ = nullptr;  // Windows process handle
  intptr_t in_ = -1, out_ = -1;
  bool exited_ = false;
  int exitCode_ = -1;
  std::thread reader_;
  std::mutex lock_;
  // Guards the input handle apart from lock_: a long write must not stop the reader, or a
  // child that answers while it reads would block both sides.
  std::mutex inputLock_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::vector<bool> consumed_;
  bool eof_ = false;
  std::string partial_;
  bool raw_ = false;
  std::string rawOut_;

  // Platform parts.
  bool Spawn(const std::string& program, const std::vector<std::string>& args);
  long ReadSome(char* buf, size_t n);
  bool WriteAll(const char* data, size_t n);
  int WaitExit(int timeoutMs);
  void KillNow();
  void CloseHandles();
};

// Linux: the processes (other than this one) whose environment or command line holds |needle|,
// such as a test's private folder, so that a test can make sure it left none running. Windows:
// none.
std::vector<unsigned long> ProcessesNaming(const std::string& needle);

// Stops (SIGTERM, then waits up to |timeoutMs|) every process that ProcessesNaming(|needle|)
// finds; true when none is left.
bool StopProcessesNaming(const std::string& needle, int timeoutMs);

// The path of a test program built beside the test binaries ("name" or "name.exe").
std::string ProgramPath(const std::string& name);

}  // namespace zl::test
