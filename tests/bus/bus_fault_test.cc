// Faults and load across processes: a full table, participants killed while registered or while
// holding the lock, abusive connections, and many notifiers at once.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "bus/message_format.h"
#include "bus_harness.h"

namespace zl::bus::test {
namespace {

// Each test here drives real child processes that share one lock and one table, and then breaks
// something from outside. SetUp picks a name pair, and participants built with the same pair meet
// on the same bus, so tests stay apart. Join starts a child and registers it. Codes come back
// through Cmd, while deliveries come from another process and so are awaited with Expect.
// RunForeign reads or writes the table's bytes without the library, which gives a second view of
// what the participants report.
class BusFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    mutex_ = Unique("M");
    data_ = Unique("D");
  }
  void TearDown() override { RemoveBusObjects(mutex_, data_); }
  std::unique_ptr<Participant> Join(const std::string& name) {
    auto p = std::make_unique<Participant>(mutex_, data_);
    // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that returns
    // a value; a participant whose init failed is still returned.
    EXPECT_EQ(p->Cmd("init " + name), 0) << name;
    return p;
  }
  std::string OwnName(Participant& p) {
    std::string line;
    p.Cmd("ownname", &line);
    // What follows the prefix is the name that bus_foreign needs to reach this participant's
    // endpoint.
    return line.substr(std::string("rc ownname 0 ").size());
  }
  std::string mutex_, data_;
};

TEST_F(BusFaults, AFullTableRefusesTheNextNameAndStaleNamesAreSkipped) {
  auto a = Join("a");
  ASSERT_EQ(a->Cmd("uninit"), 0);  // the table exists now; fill it from outside
  // Fill overwrites slots 0 to 497 and sets the count to 498, so it would wipe a live entry; that
  // is why a has left first.
  ASSERT_EQ(RunForeign({"fill", data_, "498"}).at(0), "filled 498");
  ASSERT_EQ(a->Cmd("init a"), 0);
  auto b = Join("b");
  EXPECT_EQ(a->Cmd("count"), 500);
  Participant c(mutex_, data_);
  // 498 stale names plus a and b make 500, so c is refused with 13 and the count stays put.
  EXPECT_EQ(c.Cmd("init c"), 13);
  EXPECT_EQ(a->Cmd("count"), 500);
  // 498 names without a listener are skipped; the live one still hears the broadcast.
  ASSERT_EQ(a->Cmd("notify login d0=u d1=p"), 0);
  EXPECT_TRUE(b->Expect("cb login"));
  EXPECT_EQ(b->Cmd("uninit"), 0);
  // The slot b gave up is enough for c to register.
  EXPECT_EQ(c.Cmd("init c"), 0);
}

TEST_F(BusFaults, ParticipantsKilledWhileRegisteredDoNotStopTheOthers) {
  auto a = Join("a"), b = Join("b"), c = Join("c"), d = Join("d");
  // A killed process never reaches uninit, so its name stays in the table.
  b->child.Kill();
  c->child.Kill();
  ASSERT_EQ(a->Cmd("notify login d0=u d1=p"), 0);
  EXPECT_TRUE(d->Expect("cb login"));
  EXPECT_EQ(a->Cmd("count"), 4) << "a name left behind stays until its owner leaves";
  ASSERT_EQ(d->Cmd("rawcb on"), 0);
  ASSERT_EQ(a->Cmd("notifyclient \"\" " + Pct("<after/>")), 0);
  EXPECT_TRUE(d->Expect("raw "));
}

// The table lives as long as some process has it open, as a Windows mapping does: once every
// participant has gone, whether it left or was killed, the next one starts with an empty table.
TEST_F(BusFaults, TheTableGoesWithItsLastParticipant) {
  struct Case {
    const char* what;
    bool killFirst;   // the participant that logged in is killed instead of leaving
    bool othersStay;  // another participant outlives it and then leaves
  };
  const Case cases[] = {{"both leave", false, true}, {"killed, the other leaves", true, true},
                        {"killed last", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto a = Join("a");
      std::unique_ptr<Participant> b = c.othersStay ? Join("b") : nullptr;
      ASSERT_EQ(a->Cmd("notify login d0=ann d1=pw"), 0);
      // Dump prints count, session and loggedin in that order, so index 2 is the login flag.
      EXPECT_EQ(RunForeign({"dump", data_}).at(2), "loggedin 1");
      if (c.killFirst) {
        a->child.Kill();
      } else {
        EXPECT_EQ(a->Cmd("uninit"), 0);
        EXPECT_EQ(a->child.Wait(kWaitMs), 0);
      }
      if (b) {
        EXPECT_EQ(b->Cmd("uninit"), 0);
        EXPECT_EQ(b->child.Wait(kWaitMs), 0);
        // When the table cannot be opened, dump prints just "notable".
        EXPECT_EQ(RunForeign({"dump", data_}).at(0), "notable") << "the last one out removes it";
      }
    }
    auto n = Join("next");
    EXPECT_EQ(n->Cmd("count"), 1) << "no stale names";
    std::string info;
    EXPECT_EQ(n->Cmd("info", &info), 0);
    // Both trailing fields, user and password, are empty, which leaves two spaces at the end.
    EXPECT_EQ(info, "rc info 0  ");
    std::vector<std::string> dump = RunForeign({"dump", data_});
    ASSERT_GE(dump.size(), 3u);
    EXPECT_EQ(dump[2], "loggedin 0");
    EXPECT_EQ(n->Cmd("uninit"), 0);
    EXPECT_EQ(n->child.Wait(kWaitMs), 0);
  }
}

TEST_F(BusFaults, AHolderThatHangsMakesCallsFailAndItsDeathFreesTheLock) {
  auto a = Join("a"), b = Join("b");
  Participant h(mutex_, data_);
  // The child answers once it has the lock and then sleeps forever, so h takes no further
  // commands.
  ASSERT_EQ(h.Cmd("holdlock"), 0);
  EXPECT_EQ(a->Cmd("count"), -1);
  EXPECT_EQ(a->Cmd("notify login d0=u d1=p"), 69);  // nothing read or changed without the lock
  // Dump maps the table directly and takes no lock, so it works while h still holds it.
  EXPECT_EQ(RunForeign({"dump", data_}).at(2), "loggedin 0");
  h.child.Kill();
  EXPECT_EQ(a->Cmd("count"), 2);  // the dead holder's lock is taken over
  ASSERT_EQ(a->Cmd("notify login d0=u d1=p"), 0);
  EXPECT_TRUE(b->Expect("cb login"));
}

TEST_F(BusFaults, AbusiveConnectionsDoNotStopDelivery) {
  auto a = Join("a"), b = Join("b"), c = Join("c");
  zl::test::ChildProcess foreign;
  ASSERT_TRUE(foreign.Start(zl::test::ProgramPath("bus_foreign"), {"abuse", OwnName(*b)}));
  std::string line;
  ASSERT_TRUE(foreign.WaitFor("idle ", &line, 60000));
  EXPECT_EQ(line, "idle 200");
  ASSERT_TRUE(foreign.WaitFor("abused", nullptr, 60000));
  ASSERT_EQ(a->Cmd("notify login d0=u d1=p"), 0);
  EXPECT_TRUE(b->Expect("cb login"));
  EXPECT_TRUE(c->Expect("cb login"));
  ASSERT_EQ(b->Cmd("rawcb on"), 0);
  // The 200 idle connections to b are still open here; foreign keeps them until it reads a line.
  ASSERT_EQ(c->Cmd("notify ping"), 0);
  EXPECT_TRUE(b->Expect("raw "));
  foreign.WriteLine("done");
  EXPECT_EQ(foreign.Wait(60000), 0);
  EXPECT_EQ(b->Count("cb login"), 1u) << "the half message was not taken for a login";
}

TEST_F(BusFaults, FourProcessesTimesEightThreadsEveryMessageArrivesOnce) {
  constexpr int kProcs = 4, kThreads = 8, kEach = 4;
  std::vector<std::unique_ptr<Participant>> ps;
  for (int i = 0; i < kProcs; ++i) {
    ps.push_back(Join("p" + std::to_string(i)));
    ASSERT_EQ(ps.back()->Cmd("rawcb on"), 0);
  }
  // WriteLine does not wait for an answer, so all four bursts overlap; the results are collected
  // afterwards.
  for (int i = 0; i < kProcs; ++i) ps[i]->child.WriteLine("burst " + std::to_string(kThreads) + " " +
                                                           std::to_string(kEach) + " p" + std::to_string(i));
  for (int i = 0; i < kProcs; ++i) {
    std::string line;
    ASSERT_TRUE(ps[i]->Expect("rc burst ", &line, 60000));
    EXPECT_EQ(line, "rc burst 0");
  }
  // Three other senders, 8 threads, 4 messages each: 96 per participant.
  const size_t expected = static_cast<size_t>((kProcs - 1) * kThreads * kEach);
  for (int i = 0; i < kProcs; ++i) {
    for (int w = 0; w < 600 && ps[i]->Count("raw ") < expected; ++w)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Extra time for surplus copies to show up after the expected number is reached.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::set<std::string> seen;
    size_t raws = 0;
    for (const std::string& l : ps[i]->child.AllLines()) {
      if (l.rfind("raw ", 0) != 0) continue;
      ++raws;
      // Each text carries tag, thread and index, such as p1-3-2, so a repeat raises raws but not
      // seen. One lost and one doubled message would give 96 raws but 95 distinct lines.
      seen.insert(l);
      EXPECT_EQ(l.find("p" + std::to_string(i) + "-"), std::string::npos) << "a broadcast skips its sender";
    }
    EXPECT_EQ(raws, expected) << "participant " << i;
    EXPECT_EQ(seen.size(), expected) << "participant " << i;
  }
}

}  // namespace
}  // namespace zl::bus::test
