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

// What |p|'s callbacks have had so far, in order: every client callback, and each raw message
// whose text starts with |raw|.
std::vector<std::string> Got(Participant& p, const std::string& raw) {
  std::vector<std::string> out;
  for (const std::string& l : p.child.AllLines()) {
    if (l.rfind("cb ", 0) == 0) out.push_back(l);
    size_t text = l.rfind("raw ", 0) == 0 ? l.find(' ', 4) : std::string::npos;
    if (text != std::string::npos && l.compare(text + 1, raw.size(), raw) == 0) out.push_back(l);
  }
  return out;
}

std::string RawLine(const std::string& text) {
  return "raw " + std::to_string((text.size() + 1) * 2) + " " + Pct(text);
}

// Messages queued for a recipient whose endpoint is busy were reported sent: the sender's stop
// waits until they have gone out, and the recipient, once it takes messages again, gets every
// one, in order, whether the host stops the bus on its own thread or from a callback. Nothing
// new is taken once the stop has begun.
TEST(BusSuspended, AStopSendsWhatIsQueuedForABusyRecipientFirst) {
  struct Case {
    const char* how;
    bool fromCallback;
  };
  for (const Case& c : {Case{"on the host's thread", false}, Case{"from a callback", true}}) {
    SCOPED_TRACE(c.how);
    const std::string mutexName = Unique("M"), dataName = Unique("D");
    {
      Participant stuck(mutexName, dataName), idle(mutexName, dataName), sender(mutexName, dataName);
      ASSERT_EQ(stuck.Cmd("init sleeper"), 0);
      ASSERT_EQ(stuck.Cmd("rawcb on"), 0);
      const std::string stuckName = OwnName(stuck);
      ASSERT_EQ(idle.Cmd("init idle"), 0);
      ASSERT_EQ(sender.Cmd("init sender"), 0);
      const std::string senderName = OwnName(sender);
      ASSERT_EQ(sender.Cmd("logs all"), 0);
      // The queued messages outlast this test: only the stop could end their wait.
      ASSERT_EQ(sender.Cmd("busywait " + std::to_string(6 * kWaitMs)), 0);
      if (c.fromCallback) {
        ASSERT_EQ(sender.Cmd("stoponcb"), 0);
      }
      std::vector<std::string> sent;
      {
        Held held(stuck.child.pid());
        ASSERT_TRUE(held.ok());
        ASSERT_TRUE(Clog(stuckName));
        for (int i = 0; i < 5; ++i) {
          const std::string text = "<queued" + std::to_string(i) + "/>";
          EXPECT_EQ(sender.Cmd("notifyclient sleeper " + text), 0);
          sent.push_back(RawLine(text));
        }
        // A broadcast: the live participant has it at once, the held one waits behind the others.
        EXPECT_EQ(sender.Cmd("notify logout"), 0);
        sent.push_back("cb logout");
        ASSERT_TRUE(idle.Expect("cb logout"));
        if (c.fromCallback) {
          ASSERT_EQ(RunForeign({"send", senderName, "<logout/>"}), std::vector<std::string>{"sent 1"});
        } else {
          ASSERT_TRUE(sender.child.WriteLine("uninit"));
        }
        ASSERT_TRUE(sender.Expect("info ASOUninitialize START"));
        if (c.fromCallback) {
          // The host's thread is free meanwhile; what it sends is refused once the stop is under
          // way, to a recipient with messages queued and to one without.
          for (const char* target : {"sleeper", "idle"}) {
            long rc = 0;
            for (int tries = 0; tries < 10 && rc == 0; ++tries)
              rc = sender.Cmd(std::string("notifyclient ") + target + " <late/>");
            EXPECT_EQ(rc, 43) << target;
          }
        }
        ASSERT_TRUE(held.Release());
      }
      // The recipient serves the connections that clogged it first: that may take a while.
      std::string stopped;
      ASSERT_TRUE(sender.Expect(c.fromCallback ? "cbstop " : "rc uninit ", &stopped, 3 * kWaitMs));
      EXPECT_EQ(stopped, c.fromCallback ? "cbstop 0" : "rc uninit 0");
      EXPECT_TRUE(stuck.Expect("cb logout", nullptr, 3 * kWaitMs)) << "the queued messages were dropped";
      EXPECT_EQ(Got(stuck, "<queued"), sent);
    }
    RemoveBusObjects(mutexName, dataName);
  }
}

// A recipient that never takes its messages holds the sender's stop up for one busy wait, not
// one for each message waiting for it: each is given up and reported, none goes out later, and
// the sender can join and send again at once.
TEST(BusSuspended, AStopGivesUpOnARecipientThatStaysBusy) {
  const std::string mutexName = Unique("M"), dataName = Unique("D");
  {
    Participant stuck(mutexName, dataName), sender(mutexName, dataName);
    ASSERT_EQ(stuck.Cmd("init sleeper"), 0);
    ASSERT_EQ(stuck.Cmd("rawcb on"), 0);
    const std::string stuckName = OwnName(stuck);
    ASSERT_EQ(sender.Cmd("init sender"), 0);
    ASSERT_EQ(sender.Cmd("logs"), 0);
    Held held(stuck.child.pid());
    ASSERT_TRUE(held.ok());
    ASSERT_TRUE(Clog(stuckName));
    // With the real busy wait, one wait for each would hold the stop far longer than Cmd waits.
    constexpr size_t kQueued = 20;
    for (size_t i = 0; i < kQueued; ++i)
      EXPECT_EQ(sender.Cmd("notifyclient sleeper <queued" + std::to_string(i) + "/>"), 0);
    EXPECT_EQ(sender.Cmd("uninit"), 0) << "the stop did not end";
    size_t givenUp = 0;
    for (const std::string& l : sender.child.AllLines())
      givenUp += l.rfind("log ", 0) == 0 && l.find("SendNamedPipeMsg error=18") != std::string::npos;
    EXPECT_EQ(givenUp, kQueued);
    ASSERT_EQ(sender.Cmd("init sender"), 0);
    ASSERT_EQ(sender.Cmd("busywait " + std::to_string(6 * kWaitMs)), 0);
    ASSERT_TRUE(held.Release());
    EXPECT_EQ(sender.Cmd("notifyclient sleeper <again/>"), 0);
    EXPECT_TRUE(stuck.Expect(RawLine("<again/>"), nullptr, 3 * kWaitMs));
    EXPECT_EQ(Got(stuck, "<queued"), std::vector<std::string>()) << "a message given up went out after all";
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
