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

}  // namespace
}  // namespace zl::bus::test
