// A participant that does not run (stopped by a debugger, suspended by the system) must not hold
// up a broadcast to everyone else.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bus_harness.h"
#if !defined(_WIN32)
#include <signal.h>
#endif

namespace zl::bus::test {
namespace {

#if !defined(_WIN32)
TEST(BusSuspended, AStoppedParticipantDoesNotHoldUpABroadcastToTwentyOthers) {
  const std::string mutexName = Unique("M"), dataName = Unique("D");
  {
    // The stopped one joins first, so it comes first in the table and in every broadcast.
    auto stopped = std::make_unique<Participant>(mutexName, dataName);
    ASSERT_EQ(stopped->Cmd("init sleeper"), 0);
    std::vector<std::unique_ptr<Participant>> others;
    for (int i = 0; i < 20; ++i) {
      others.push_back(std::make_unique<Participant>(mutexName, dataName));
      ASSERT_EQ(others.back()->Cmd("init p" + std::to_string(i)), 0);
    }
    Participant sender(mutexName, dataName);
    ASSERT_EQ(sender.Cmd("init sender"), 0);
    const pid_t sleeper = static_cast<pid_t>(stopped->child.pid());
    ASSERT_EQ(kill(sleeper, SIGSTOP), 0);
    EXPECT_EQ(sender.Cmd("notify logout"), 0);
    for (size_t i = 0; i < others.size(); ++i) EXPECT_TRUE(others[i]->Expect("cb logout")) << i;
    ASSERT_EQ(kill(sleeper, SIGCONT), 0);
    EXPECT_TRUE(stopped->Expect("cb logout")) << "the message waited for it";
  }
  RemoveBusObjects(mutexName, dataName);
}
#endif

}  // namespace
}  // namespace zl::bus::test
