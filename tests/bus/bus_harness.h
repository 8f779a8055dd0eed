// Participants of the bus in child processes, driven from the tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bus_pct.h"
#include "support/child_process.h"
#include "support/test_environment.h"

namespace zl::bus::test {

// Generous: nothing in the bus should take long, but CI machines under Wine are slow.
constexpr int kWaitMs = 20000;

std::string Unique(const std::string& what);

class Participant {
 public:
  // Starts bus_child and points it at the test's bus names (and console session).
  Participant(const std::string& mutexName, const std::string& dataName, const std::string& console = "4294967295");
  // Sends a command and returns the code it answered (-1000 on no answer).
  long Cmd(const std::string& line, std::string* full = nullptr);
  // Waits for an output line starting with |prefix|.
  bool Expect(const std::string& prefix, std::string* line = nullptr, int timeoutMs = kWaitMs);
  size_t Count(const std::string& prefix) { return child.CountLines(prefix); }
  zl::test::ChildProcess child;
};

using zl::test::RemoveBusObjects;

// Runs bus_foreign with |args|; its output lines.
std::vector<std::string> RunForeign(const std::vector<std::string>& args);

}  // namespace zl::bus::test
