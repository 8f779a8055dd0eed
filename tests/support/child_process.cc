/*
 * Drives a child process through its standard input and output. Once the child is spawned, a
 * reader thread collects its output under lock_, as lines or as raw bytes, and wakes waiting
 * callers through cv_. Callers search or take from those buffers until a deadline, and eof_ tells
 * them that nothing more will come. Shutdown ends the child first, then joins the reader, and
 * closes the handles last.
 */
#include "child_process.h"

#include <chrono>

#include "test_paths.h"

namespace zl::test {

ChildProcess::~ChildProcess() {
  if (pid_ && !exited_) KillNow(), WaitExit(10000);
  CloseInput();
  if (reader_.joinable()) reader_.join();
  CloseHandles();
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args) {
  if (!Spawn(program, args)) return false;
  reader_ = std::thread([this] { ReaderLoop(); });
  return true;
}

bool ChildProcess::StartRaw(const std::string& program, const std::vector<std::string>& args) {
  // Set before the reader starts, so that the first chunk is already kept as bytes.
  raw_ = true;
  return Start(program, args);
}

bool ChildProcess::WriteBytes(const std::string& data) { return WriteAll(data.data(), data.size()); }

bool ChildProcess::ReadBytes(size_t n, std::string* out, int timeoutMs) {
  std::unique_lock<std::mutex> g(lock_);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (rawOut_.size() < n) {
    if (eof_) return false;
    // The size is checked again on time-out, as the last bytes may arrive just as the deadline
    // passes.
    if (cv_.wait_until(g, end) == std::cv_status::timeout && rawOut_.size() < n) return false;
  }
  out->assign(rawOut_, 0, n);
  rawOut_.erase(0, n);
  return true;
}

bool ChildProcess::RawDrained() {
  std::lock_guard<std::mutex> g(lock_);
  return eof_ && rawOut_.empty();
}

void ChildProcess::ReaderLoop() {
  char buf[4096];
  for (;;) {
    long n = ReadSome(buf, sizeof buf);
    // Taken only after ReadSome returns, so a blocking read never holds up the callers.
    std::lock_guard<std::mutex> g(lock_);
    if (n <= 0) {
      // Output that ends without a newline still counts as a last line.
      if (!partial_.empty()) lines_.push_back(partial_), consumed_.push_back(false), partial_.clear();
      eof_ = true;
      cv_.notify_all();
      return;
    }
    if (raw_) {
      rawOut_.append(buf, static_cast<size_t>(n));
      cv_.notify_all();
      continue;
    }
    for (long i = 0; i < n; ++i) {
      if (buf[i] == '\n') {
        // partial_ carries a line across chunks: "bus a" followed by "b\r\n" becomes "bus ab".
        if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
        lines_.push_back(partial_);
        consumed_.push_back(false);
        partial_.clear();
      } else {
        partial_ += buf[i];
      }
    }
    cv_.notify_all();
  }
}

bool ChildProcess::WriteLine(const std::string& line) {
  std::string l = line + "\n";
  return WriteAll(l.data(), l.size());
}

bool ChildProcess::WaitFor(const std::string& prefix, std::string* line, int timeoutMs) {
  std::unique_lock<std::mutex> g(lock_);
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Buffered lines are searched before eof_ is tested, so they can still be found after the
    // child has ended. An empty prefix takes the first unread line.
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (!consumed_[i] && lines_[i].compare(0, prefix.size(), prefix) == 0) {
        consumed_[i] = true;
        if (line) *line = lines_[i];
        return true;
      }
    }
    if (eof_) return false;
    if (cv_.wait_until(g, end) == std::cv_status::timeout) {
      // One last look.
      for (size_t i = 0; i < lines_.size(); ++i)
        if (!consumed_[i] && lines_[i].compare(0, prefix.size(), prefix) == 0) {
          consumed_[i] = true;
          if (line) *line = lines_[i];
          return true;
        }
      return false;
    }
  }
}

std::vector<std::string> ChildProcess::AllLines() {
  std::lock_guard<std::mutex> g(lock_);
  return lines_;
}

size_t ChildProcess::CountLines(const std::string& prefix) {
  std::lock_guard<std::mutex> g(lock_);
  size_t n = 0;
  for (auto& l : lines_) n += l.compare(0, prefix.size(), prefix) == 0;
  return n;
}

int ChildProcess::Wait(int timeoutMs) {
  CloseInput();
  if (!exited_) {
    int rc = WaitExit(timeoutMs);
    // Returns without joining, since a child that is still running may keep the reader blocked.
    // Wait can be called again.
    if (rc == -1) return -1;
  }
  // After this join the line buffers hold the child's whole output.
  if (reader_.joinable()) reader_.join();
  return exitCode_;
}

void ChildProcess::Kill() {
  if (!pid_ || exited_) return;
  KillNow();
  WaitExit(10000);
  CloseInput();
  if (reader_.joinable()) reader_.join();
}

std::string ProgramPath(const std::string& name) {
#if defined(_WIN32)
  return BinDir() + "\\" + name + ".exe";
#else
  return BinDir() + "/" + name;
#endif
}

}  // namespace zl::test
