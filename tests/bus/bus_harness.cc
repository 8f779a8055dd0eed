/*
 * Starts the helper programs and exchanges text lines with them, so that tests can drive bus
 * participants in separate processes. A participant is first given its bus names and then its
 * console session; after that each command is matched with an answer line naming the same verb.
 */
#include "bus_harness.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <sstream>

#include "support/test_environment.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

namespace zl::bus::test {

std::string Unique(const std::string& what) {
  // The process id separates test programs running at once, and the counter separates names within
  // one.
  static std::atomic<int> n{0};
#if defined(_WIN32)
  unsigned long pid = GetCurrentProcessId();
#else
  unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  return "ZLT_" + what + "_" + std::to_string(pid) + "_" + std::to_string(n++);
}

Participant::Participant(const std::string& mutexName, const std::string& dataName, const std::string& console) {
  EXPECT_TRUE(child.Start(zl::test::ProgramPath("bus_child"), {}));
  EXPECT_EQ(Cmd("setup " + mutexName + " " + dataName), 0);
  EXPECT_EQ(Cmd("console " + console), 0);
}

long Participant::Cmd(const std::string& line, std::string* full) {
  std::string verb = line.substr(0, line.find(' '));
  if (!child.WriteLine(line)) return -1000;
  std::string out;
  if (!child.WaitFor("rc " + verb + " ", &out, kWaitMs)) return -1000;
  if (full) *full = out;
  // Skips "rc ", the verb and a blank: in "rc setup 0" the number starts at offset 9.
  return std::strtol(out.c_str() + 4 + verb.size(), nullptr, 10);
}

bool Participant::Expect(const std::string& prefix, std::string* line, int timeoutMs) {
  return child.WaitFor(prefix, line, timeoutMs);
}

std::vector<std::string> RunForeign(const std::vector<std::string>& args) {
  zl::test::ChildProcess p;
  if (!p.Start(zl::test::ProgramPath("bus_foreign"), args)) return {};
  p.Wait(kWaitMs);
  return p.AllLines();
}

}  // namespace zl::bus::test
