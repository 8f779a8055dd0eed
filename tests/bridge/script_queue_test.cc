// The queue that script drains with the blocking zl_get_javascript_message. One process-wide
// queue: every test starts and ends with it empty and without a wake event, so they run in any
// order (--gtest_shuffle).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/script_queue.h"
#include "queue_reader.h"

namespace {

using namespace zl::host;

using zl::test::TakeMessage;

class ScriptQueue : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  // Closes the wake event (readers stop waiting) and drains what is left.
  static void Reset() {
    CloseScriptMessageHandle();
    while (TakeMessage() != "<null>") {
    }
  }
};

TEST_F(ScriptQueue, WithoutEventAnEmptyQueueAnswersNullAtOnce) {
  ASSERT_FALSE(ScriptMessageEventExists());
  EXPECT_EQ(TakeMessage(), "<null>");
  PushScriptMessage("<logout/>");
  EXPECT_EQ(TakeMessage(), "<logout/>");
  EXPECT_EQ(TakeMessage(), "<null>");
}

TEST_F(ScriptQueue, MessagesKeepTheirOrderAcrossProducers) {
  CreateScriptMessageEvent();
  constexpr int kThreads = 4, kEach = 250;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) PushScriptMessage(std::to_string(t) + ":" + std::to_string(i));
    });
  }
  std::vector<int> next(kThreads, 0);
  int received = 0;
  while (received < kThreads * kEach) {
    std::string m = TakeMessage();
    if (m == "<null>") continue;  // a pending signal with nothing queued
    size_t colon = m.find(':');
    int t = std::stoi(m.substr(0, colon)), i = std::stoi(m.substr(colon + 1));
    EXPECT_EQ(i, next[t]) << "producer " << t << " out of order";
    next[t] = i + 1;
    ++received;
  }
  for (auto& p : producers) p.join();
}

TEST_F(ScriptQueue, CloseReleasesABlockedReaderWithNull) {
  CreateScriptMessageEvent();
  // The close that ended the previous test left its wake-up pending: take it (a push signals too,
  // so the second take always has a signal to consume and returns null).
  PushScriptMessage("x");
  ASSERT_EQ(TakeMessage(), "x");
  ASSERT_EQ(TakeMessage(), "<null>");
  std::atomic<bool> returned{false};
  std::string got;
  std::thread reader([&] {
    got = TakeMessage();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  CloseScriptMessageHandle();
  reader.join();
  EXPECT_EQ(got, "<null>");
  // After the close nobody waits, but queued messages are still handed out.
  PushScriptMessage("<login/>");
  EXPECT_EQ(TakeMessage(), "<login/>");
  EXPECT_EQ(TakeMessage(), "<null>");
}

TEST_F(ScriptQueue, MessagesAreCutAtTheirFirstNul) {
  PushScriptMessage(std::string("ab\0cd", 5));
  EXPECT_EQ(TakeMessage(), "ab");
}

}  // namespace
