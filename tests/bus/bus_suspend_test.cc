// A participant that does not run (stopped by a debugger, suspended by the system) must not hold
// up a broadcast to everyone else.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bus_harness.h"
#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#else
#include <signal.h>
#endif

namespace zl::bus::test {
namespace {

// Holds every thread of a process still until released: SIGSTOP natively; under Windows each
// of its threads is suspended, looking again until no thread has started in the meantime.
class Held {
 public:
  explicit Held(unsigned long pid) : pid_(pid) {
#if defined(_WIN32)
    for (int round = 0; round < 100; ++round) {
      HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
      if (snap == INVALID_HANDLE_VALUE) return;
      bool added = false;
      THREADENTRY32 t = {};
      t.dwSize = sizeof t;
      for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t)) {
        if (t.th32OwnerProcessID != pid_ || threads_.count(t.th32ThreadID)) continue;
        HANDLE h = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, t.th32ThreadID);
        if (!h) continue;  // it has ended
        if (SuspendThread(h) == static_cast<DWORD>(-1)) {
          CloseHandle(h);
          continue;
        }
        // Reading its registers waits until it has really stopped.
        CONTEXT c = {};
        c.ContextFlags = CONTEXT_CONTROL;
        GetThreadContext(h, &c);
        threads_[t.th32ThreadID] = h;
        added = true;
      }
      CloseHandle(snap);
      if (!added) {
        held_ = !threads_.empty();
        return;
      }
    }
#else
    held_ = kill(static_cast<pid_t>(pid_), SIGSTOP) == 0;
#endif
  }
  ~Held() { Release(); }
  bool ok() const { return held_; }

  bool Release() {
#if defined(_WIN32)
    bool ok = true;
    for (auto& t : threads_) {
      ok = ResumeThread(t.second) != static_cast<DWORD>(-1) && ok;
      CloseHandle(t.second);
    }
    threads_.clear();
    return ok;
#else
    if (!held_) return true;
    held_ = false;
    return kill(static_cast<pid_t>(pid_), SIGCONT) == 0;
#endif
  }

 private:
  unsigned long pid_;
  bool held_ = false;
#if defined(_WIN32)
  std::map<DWORD, HANDLE> threads_;
#endif
};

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
    Held held(stopped->child.pid());
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(sender.Cmd("notify logout"), 0);
    for (size_t i = 0; i < others.size(); ++i) EXPECT_TRUE(others[i]->Expect("cb logout")) << i;
    ASSERT_TRUE(held.Release());
    EXPECT_TRUE(stopped->Expect("cb logout")) << "the message waited for it";
  }
  RemoveBusObjects(mutexName, dataName);
}

// Names the participant |p| joined under.
std::string OwnName(Participant& p) {
  std::string line;
  p.Cmd("ownname", &line);
  return line.substr(std::string("rc ownname 0 ").size());
}

// Fills |name|'s endpoint until it takes no more connections (a held receiver accepts none).
bool Clog(const std::string& name) {
  std::vector<std::string> out = RunForeign({"clog", name});
  return !out.empty() && out[0].rfind("clogged ", 0) == 0 && out[0] != "clogged 0";
}

// A recipient whose endpoint takes no more connections costs its sender a wait for each of its
// messages, but nobody else's: every live participant gets a broadcast while it is still held,
// with several messages to it waiting ahead of that broadcast.
TEST(BusSuspended, AStuckRecipientDoesNotHoldUpTheOthers) {
  const std::string mutexName = Unique("M"), dataName = Unique("D");
  {
    auto stuck = std::make_unique<Participant>(mutexName, dataName);
    ASSERT_EQ(stuck->Cmd("init sleeper"), 0);
    const std::string stuckName = OwnName(*stuck);
    std::vector<std::unique_ptr<Participant>> live;
    for (int i = 0; i < 12; ++i) {
      live.push_back(std::make_unique<Participant>(mutexName, dataName));
      ASSERT_EQ(live.back()->Cmd("init p" + std::to_string(i)), 0);
    }
    Participant sender(mutexName, dataName);
    ASSERT_EQ(sender.Cmd("init sender"), 0);
    Held held(stuck->child.pid());
    ASSERT_TRUE(held.ok());
    ASSERT_TRUE(Clog(stuckName));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(sender.Cmd("notifyclient sleeper <late n" + std::to_string(i) + "/>"), 0);
    EXPECT_EQ(sender.Cmd("notify logout"), 0);
    for (size_t i = 0; i < live.size(); ++i) EXPECT_TRUE(live[i]->Expect("cb logout")) << i;
    ASSERT_TRUE(held.Release());
  }
  RemoveBusObjects(mutexName, dataName);
}

// A process that never joined may notify a participant twice in a row, also while the
// participant's endpoint is busy: its thread waits for the endpoint (as the busy wait allows)
// and both messages arrive, in order.
TEST(BusSuspended, TwoNotificationsFromAProcessThatNeverJoinedBothArrive) {
  const std::string mutexName = Unique("M"), dataName = Unique("D");
  {
    Participant receiver(mutexName, dataName);
    ASSERT_EQ(receiver.Cmd("init target"), 0);
    ASSERT_EQ(receiver.Cmd("rawcb on"), 0);
    const std::string receiverName = OwnName(receiver);
    Participant tool(mutexName, dataName);  // never joins
    Held held(receiver.child.pid());
    ASSERT_TRUE(held.ok());
    ASSERT_TRUE(Clog(receiverName));
    ASSERT_TRUE(tool.child.WriteLine("notifyclient target <first/>"));
    ASSERT_TRUE(tool.child.WriteLine("notifyclient target <second/>"));
    ASSERT_TRUE(held.Release());
    std::string line;
    ASSERT_TRUE(tool.Expect("rc notifyclient ", &line));
    EXPECT_EQ(line, "rc notifyclient 0");
    ASSERT_TRUE(tool.child.WaitFor("rc notifyclient ", &line, kWaitMs));
    EXPECT_TRUE(receiver.Expect("raw 18 <first/>"));
    EXPECT_TRUE(receiver.Expect("raw 20 <second/>"));
    size_t first = 0, second = 0, i = 0;
    for (const std::string& l : receiver.child.AllLines()) {
      ++i;
      if (l == "raw 18 <first/>") first = i;
      if (l == "raw 20 <second/>") second = i;
    }
    EXPECT_LT(first, second) << "the two arrived out of order";
    size_t answers = 0;
    for (const std::string& l : tool.child.AllLines()) answers += l == "rc notifyclient 0" ? 1 : 0;
    EXPECT_EQ(answers, 2u);
  }
  RemoveBusObjects(mutexName, dataName);
}

}  // namespace
}  // namespace zl::bus::test
