// The order of one sender's messages, and a participant that does not run (stopped by a
// debugger, suspended by the system), which must not hold up a broadcast to everyone else.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bus_harness.h"
#if !defined(_WIN32)
#include <signal.h>
#endif

namespace zl::bus::test {
namespace {

// Messages of one sender to one participant arrive in the order they were sent, even though the
// sender's messages go out on several threads.
TEST(BusOrder, OneSendersMessagesToOneParticipantArriveInOrder) {
  const std::string mutexName = Unique("M"), dataName = Unique("D");
  {
    Participant receiver(mutexName, dataName), sender(mutexName, dataName);
    ASSERT_EQ(receiver.Cmd("init receiver"), 0);
    ASSERT_EQ(receiver.Cmd("rawcb on"), 0);
    ASSERT_EQ(sender.Cmd("init sender"), 0);
    constexpr int kCount = 200;
    ASSERT_EQ(sender.Cmd("burst 1 " + std::to_string(kCount) + " seq"), 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (receiver.Count("raw ") < static_cast<size_t>(kCount) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<int> order;
    for (const std::string& line : receiver.child.AllLines()) {
      size_t at = line.find("seq-0-");
      if (line.rfind("raw ", 0) == 0 && at != std::string::npos) order.push_back(std::atoi(line.c_str() + at + 6));
    }
    ASSERT_EQ(order.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(order[i], i);
  }
  RemoveBusObjects(mutexName, dataName);
}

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
