// The bus's own lifetime in one process, with other participants in child processes: the
// start-up report, stopping while a callback waits on the stopping thread, a lock that cannot be
// opened, and the lock objects and timer threads a participant leaves behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <string>
#include <thread>

#include "bus/bus_state.h"
#include "bus/message_format.h"
#include "bus/transport.h"
#include "bus_harness.h"
#include "platform/bus_endpoint.h"
#include "platform/session_identity.h"
#include "platform/shared_memory.h"
#include "text/utf.h"
#include "zlxpcom.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#endif

namespace zl::bus::test {
namespace {

const zl_wchar* W(const std::u16string& s) { return reinterpret_cast<const zl_wchar*>(s.c_str()); }

// Polls |done| until it holds or |ms| pass.
template <typename F>
bool Eventually(F done, int ms = kWaitMs) {
  for (int waited = 0; waited < ms; waited += 5) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

[[maybe_unused]] void FreeDelivery(const zl_wchar* action, ASONotifyData* v) {
  zl_wchar* f[10] = {v->data0, v->data1, v->data2, v->data3, v->data4, v->data5, v->data6, v->data7, v->data8, v->data9};
  for (zl_wchar* p : f) std::free(p);
  std::free(const_cast<zl_wchar*>(action));
}

#if !defined(_WIN32)
// The shared-memory object of one of the bus's names as this test run names it (with the run's
// private suffix).
[[maybe_unused]] std::string ShmName(char kind, const std::string& name) {
  return "/zl-" + std::to_string(geteuid()) + "-" + kind + "-" + name + text::Utf16ToUtf8(NameSuffix());
}

[[maybe_unused]] bool ShmExists(const std::string& name) {
  struct stat st;
  return stat(("/dev/shm" + name).c_str(), &st) == 0;
}

[[maybe_unused]] size_t CountLines(const char* path) {
  std::ifstream in(path);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}
#endif

// This process joins under the test's own names; children join the same bus.
class BusLifetime : public ::testing::Test {
 protected:
  void SetUp() override {
    mutex8_ = Unique("M");
    data8_ = Unique("D");
    mutex_ = Utf8ToUtf16(mutex8_);
    data_ = Utf8ToUtf16(data8_);
    ASOSetupGlobals(W(mutex_), W(data_));
    platform::testing::OverrideConsoleSession(platform::kNoSession);
  }
  void TearDown() override {
    ASOUninitialize();
    ASOLIBSetProcessMsgCallback(nullptr);
    platform::CloseSharedMapping(&State().tableMapping);
    State().table = nullptr;
    RemoveBusObjects(mutex8_, data8_);
  }
  std::string mutex8_, data8_;
  std::u16string mutex_, data_;
};

// ---- the start-up report --------------------------------------------------------------------

struct StartupSeen {
  std::atomic<int> calls{0};
  std::atomic<int> failed{-1}, succeeded{-1};
  std::atomic<int> clients{-100}, notified{-100};
} g_startup;

void OnStartup(int32_t failed, int32_t succeeded) {
  // What a host does with the report: look at the bus and speak on it.
  g_startup.clients = ASONumClients();
  g_startup.notified = ASONotifySimple(W(u"started"), W(u"here"), nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
  g_startup.failed = failed;
  g_startup.succeeded = succeeded;
  ++g_startup.calls;
}

TEST_F(BusLifetime, TheStartupReportComesOnceTheNameIsRegisteredAndNoLockIsHeld) {
  Participant other(mutex8_, data8_);
  ASSERT_EQ(other.Cmd("init other"), 0);
  ASSERT_EQ(other.Cmd("rawcb on"), 0);
  ASSERT_EQ(ASOInitializeWithCallback(W(u"starter"), nullptr, 0, &OnStartup), 0);
  ASSERT_TRUE(Eventually([] { return g_startup.calls > 0; })) << "no start-up report";
  EXPECT_EQ(g_startup.failed, 0);
  EXPECT_EQ(g_startup.succeeded, 1);
  EXPECT_EQ(g_startup.clients, 2) << "the report came before this process was registered";
  EXPECT_EQ(g_startup.notified, 0) << "a notification from the report was refused";
  EXPECT_TRUE(other.Expect("raw " + std::to_string((std::string("<started data0=\"here\"/>").size() + 1) * 2) +
                           " " + Pct("<started data0=\"here\"/>")));
  EXPECT_EQ(g_startup.calls, 1);
}

// ---- stopping while a callback waits on the stopping thread -----------------------------------

#if defined(_WIN32)
std::atomic<HWND> g_window{nullptr};
std::atomic<bool> g_inCallback{false}, g_handled{false};
std::atomic<LRESULT> g_sendResult{0};
constexpr UINT kAskMessage = WM_APP + 7;

LRESULT CALLBACK WindowProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == kAskMessage) {
    g_handled = true;
    return 1;
  }
  return DefWindowProcW(h, msg, w, l);
}

// A host whose callbacks hand their work to its window's thread and wait for it.
int32_t OnClientSends(const zl_wchar* action, ASONotifyData* values) {
  FreeDelivery(action, values);
  g_inCallback = true;
  DWORD_PTR result = 0;
  // Bounded, so that a stop that does not handle the message shows as a failure, not a hang.
  g_sendResult = SendMessageTimeoutW(g_window, kAskMessage, 0, 0, SMTO_BLOCK, 20000, &result);
  return 0;
}
#endif

TEST_F(BusLifetime, UninitializeHandlesWhatACallbackSendsToItsThread) {
#if !defined(_WIN32)
  GTEST_SKIP() << "a thread's sent messages exist on Windows only";
#else
  WNDCLASSW wc = {};
  wc.lpfnWndProc = &WindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ZlBusLifetimeWindow";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  g_window = window;
  ASSERT_EQ(ASOInitialize(W(u"ui"), &OnClientSends, 0), 0);
  std::u16string own = ReadField(State().table->clientNames[0]);
  // A logout arrives; its callback blocks until this thread handles the message it sends.
  std::thread sender([own] { SendNamedPipeMsg(own, u"<logout/>"); });
  sender.join();
  ASSERT_TRUE(Eventually([] { return g_inCallback.load(); }));
  EXPECT_EQ(ASOUninitialize(), 0);
  EXPECT_TRUE(g_handled) << "the stop did not handle the callback's message";
  EXPECT_NE(g_sendResult, 0);
  EXPECT_EQ(RunningBusThreads(), 0u);
  DestroyWindow(window);
#endif
}

// ---- stopping from a callback, and two stops at once --------------------------------------------

struct SelfStop {
  std::mutex lock;
  std::condition_variable changed;
  int calls = 0;
  bool stopped = false;
  int32_t rc = -1;
  size_t threadsInCallback = 0;
} * g_selfStop = nullptr;

int32_t OnStopFromCallback(const zl_wchar* action, ASONotifyData* values) {
  FreeDelivery(action, values);
  int32_t rc = ASOUninitialize();
  size_t threads = RunningBusThreads();
  std::lock_guard<std::mutex> g(g_selfStop->lock);
  ++g_selfStop->calls;
  g_selfStop->rc = rc;
  g_selfStop->threadsInCallback = threads;
  g_selfStop->stopped = true;
  g_selfStop->changed.notify_all();
  return 0;
}

// A callback that stops the bus stops it for real: its own thread counts as running until it
// has ended, the old name takes no more messages, and the same name can join again at once.
TEST_F(BusLifetime, ACallbackThatStopsTheBusStopsItsEndpoint) {
  SelfStop seen;
  g_selfStop = &seen;
  ASSERT_EQ(ASOInitialize(W(u"selfstop"), &OnStopFromCallback, 0), 0);
  const std::u16string own = ReadField(State().table->clientNames[0]);
  ASSERT_EQ(SendNamedPipeMsg(own, u"<logout/>"), 0);
  {
    std::unique_lock<std::mutex> g(seen.lock);
    ASSERT_TRUE(seen.changed.wait_for(g, std::chrono::seconds(30), [&] { return seen.stopped; }));
  }
  EXPECT_EQ(seen.rc, 0);
  EXPECT_GE(seen.threadsInCallback, 1u) << "the thread running the callback was not counted";
  EXPECT_TRUE(Eventually([] { return RunningBusThreads() == 0; })) << "the callback's thread never ended";
  EXPECT_NE(SendNamedPipeMsg(own, u"<logout/>"), 0) << "the stopped endpoint still takes messages";
  ASSERT_EQ(ASOInitialize(W(u"selfstop"), &OnStopFromCallback, 0), 0) << "joining again right after";
  EXPECT_EQ(ReadField(State().table->clientNames[0]), own);
  {
    std::lock_guard<std::mutex> g(seen.lock);
    EXPECT_EQ(seen.calls, 1) << "a message reached the stopped endpoint's callback";
  }
  EXPECT_EQ(ASOUninitialize(), 0);
  g_selfStop = nullptr;
}

// Two stops at once both end: the second must not reset the stop while the first still waits.
TEST_F(BusLifetime, TwoUninitializeCallsAtOnceBothReturn) {
  constexpr int kRounds = 150;
  std::mutex lock;
  std::condition_variable changed;
  int finished = 0;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(ASOInitialize(W(u"twice"), nullptr, 0), 0) << round;
    std::atomic<int> rcs{0};
    for (int i = 0; i < 2; ++i)
      std::thread([&] {
        rcs += ASOUninitialize();
        std::lock_guard<std::mutex> g(lock);
        ++finished;
        changed.notify_all();
      }).detach();
    std::unique_lock<std::mutex> g(lock);
    ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(30), [&] { return finished == 2 * (round + 1); }))
        << "round " << round << ": an uninitialize never returned";
    EXPECT_EQ(rcs, 0);
  }
  EXPECT_EQ(RunningBusThreads(), 0u);
}

#if !defined(_WIN32)
// ---- a child made by fork() -------------------------------------------------------------------

// The child of a joined process has none of its threads: it starts unjoined, can join under its
// own name and leave again, and leaves the parent's registration alone.
TEST_F(BusLifetime, AForkedChildStartsUnjoinedAndCanJoinAndLeave) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer does not follow a multi-threaded process into a child that starts threads,
  // nor a process-shared lock that the child takes.
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer's allocator takes no lock around fork: a child forked while another
  // thread held its size-class lock waits on it for ever (seen in the child's stacks). The C
  // library's allocator, which the product uses, is safe across fork.
  GTEST_SKIP() << "not under AddressSanitizer";
#endif
  Participant other(mutex8_, data8_);
  ASSERT_EQ(other.Cmd("init other"), 0);
  ASSERT_EQ(ASOInitialize(W(u"parent"), nullptr, 0), 0);
  int results[2], go[2];
  ASSERT_EQ(pipe(results), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int32_t out[4];
    out[0] = ASONotify(W(u"logout"), nullptr);
    out[1] = ASOInitialize(W(u"forked"), nullptr, 0);
    out[2] = ASONotifySimple(W(u"login"), W(u"forkeduser"), W(u"pw"), nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr);
    // Leaves once the parent has seen the login arrive (or given up on it).
    pollfd wait = {go[0], POLLIN, 0};
    char byte;
    if (poll(&wait, 1, kWaitMs) == 1) (void)!read(go[0], &byte, 1);
    out[3] = ASOUninitialize();
    (void)!write(results[1], out, sizeof out);
    _exit(0);
  }
  close(results[1]);
  close(go[0]);
  const bool arrived = other.Expect("cb login d0=forkeduser");
  (void)!write(go[1], "x", 1);
  close(go[1]);
  int32_t got[4] = {-1, -1, -1, -1};
  pollfd p = {results[0], POLLIN, 0};
  bool answered = poll(&p, 1, kWaitMs) == 1 && read(results[0], got, sizeof got) == sizeof got;
  close(results[0]);
  if (!answered) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(answered) << "the child hung";
  EXPECT_EQ(got[0], 27) << "the child was taken for joined";
  EXPECT_EQ(got[1], 0);
  EXPECT_EQ(got[2], 0);
  EXPECT_EQ(got[3], 0) << "the child's leave";
  EXPECT_TRUE(arrived) << "the child's login did not arrive";
  EXPECT_EQ(ASONumClients(), 2) << "the parent and the other participant stay registered";
}
#endif

// ---- a lock that cannot be opened -----------------------------------------------------------

// A call that cannot open the lock fails with 69 and touches nothing; the next call opens it
// again, so the bus works as soon as the cause has gone. On Linux the typical cause is a lock
// object left half made by a creator that was killed: nobody holds it, so it is replaced at once.
TEST_F(BusLifetime, ALockThatCannotBeOpenedFailsTheCallAndIsOpenedAgainLater) {
#if defined(_WIN32)
  // Another kind of object under the lock's name keeps the mutex from being made.
  const std::u16string lockName = mutex_ + NameSuffix();  // as this run names the lock
  std::wstring name(lockName.begin(), lockName.end());
  HANDLE squatter = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(squatter, nullptr);
  EXPECT_EQ(ASOInitialize(W(u"blocked"), nullptr, 0), 69);
  EXPECT_EQ(ASONumClients(), -1);
  CloseHandle(squatter);
  EXPECT_EQ(ASOInitialize(W(u"blocked"), nullptr, 0), 0);
  EXPECT_EQ(ASONumClients(), 1);
#else
  struct Case {
    const char* what;
    off_t size;  // what the killed creator got to
  };
  for (const Case& c : {Case{"never sized", 0}, Case{"sized, never set up", 4096}}) {
    SCOPED_TRACE(c.what);
    const std::string path = ShmName('M', mutex8_);
    int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, c.size), 0);
    close(fd);
    EXPECT_EQ(ASOInitialize(W(u"healed"), nullptr, 0), 0);
    EXPECT_EQ(ASONumClients(), 1);
    EXPECT_EQ(ASOUninitialize(), 0);
    // This process keeps its lock open now; the next case plants its leftover afresh.
    RemoveBusObjects(mutex8_, data8_);
    platform::CloseSharedMapping(&State().tableMapping);
    State().table = nullptr;
    mutex8_ = Unique("M");
    mutex_ = Utf8ToUtf16(mutex8_);
    ASOSetupGlobals(W(mutex_), W(data_));
  }
  // A lock object of somebody else's making (not private to us) is never used.
  int fd = shm_open((ShmName('M', mutex8_)).c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(ASOInitialize(W(u"refused"), nullptr, 0), 69);
  EXPECT_EQ(ASONumClients(), -1);
  RemoveBusObjects(mutex8_, data8_);
  EXPECT_EQ(ASOInitialize(W(u"refused"), nullptr, 0), 0) << "the next call tries again";
#endif
}

// ---- what a participant leaves behind ----------------------------------------------------------

// The lock lives as long as somebody uses it, like the table: once every participant has gone,
// whether it left or was killed, nothing of the bus is left under its names.
TEST_F(BusLifetime, TheLockGoesWithItsLastUser) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows removes a mutex with its last handle";
#else
  const std::string lock = ShmName('M', mutex8_);
  const std::string table = ShmName('L', data8_);
  {
    Participant a(mutex8_, data8_), b(mutex8_, data8_);
    ASSERT_EQ(a.Cmd("init a"), 0);
    ASSERT_EQ(b.Cmd("init b"), 0);
    EXPECT_TRUE(ShmExists(lock));
    a.child.Kill();  // its hold goes with it; b still uses the lock
    EXPECT_EQ(b.Cmd("count"), 2);
    EXPECT_TRUE(ShmExists(lock));
    ASSERT_EQ(b.Cmd("uninit"), 0);
    EXPECT_EQ(b.child.Wait(kWaitMs), 0);
  }
  EXPECT_FALSE(ShmExists(lock)) << "the last user to leave removes the lock";
  EXPECT_FALSE(ShmExists(table));
  {
    // A participant killed last leaves its lock; the next one to come replaces it and, leaving
    // normally, removes it.
    Participant a(mutex8_, data8_);
    ASSERT_EQ(a.Cmd("init a"), 0);
    a.child.Kill();
    EXPECT_TRUE(ShmExists(lock));
    Participant n(mutex8_, data8_);
    ASSERT_EQ(n.Cmd("init next"), 0);
    EXPECT_EQ(n.Cmd("count"), 1);
    ASSERT_EQ(n.Cmd("uninit"), 0);
    EXPECT_EQ(n.child.Wait(kWaitMs), 0);
  }
  EXPECT_FALSE(ShmExists(lock));
  EXPECT_FALSE(ShmExists(table));
#endif
}

// The failure timer of ASOInitializeWithCallback does not outlive the report: its thread is
// joined once the pipe server is up, so joining and leaving many times leaves nothing behind.
TEST_F(BusLifetime, JoiningWithACallbackManyTimesLeavesNoThreadsOrStacks) {
#if defined(_WIN32)
  GTEST_SKIP() << "the Windows timer is a thread timer, not a thread";
#else
  auto settle = [] {
    ASSERT_TRUE(Eventually([] { return RunningBusThreads() == 0; }));
  };
  ASSERT_EQ(ASOInitializeWithCallback(W(u"again"), nullptr, 0, &OnStartup), 0);
  ASSERT_EQ(ASOUninitialize(), 0);
  settle();
  auto taskCount = [] {
    size_t n = 0;
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Threads:", 0) == 0) n = std::strtoul(line.c_str() + 8, nullptr, 10);
    return n;
  };
  const size_t tasks0 = taskCount(), maps0 = CountLines("/proc/self/maps");
  constexpr int kRounds = 100;
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_EQ(ASOInitializeWithCallback(W(u"again"), nullptr, 0, &OnStartup), 0);
    ASSERT_EQ(ASOUninitialize(), 0);
  }
  settle();
  EXPECT_LE(taskCount(), tasks0) << "timer threads still waiting";
  // Each thread left unjoined keeps its stack (and guard page) mapped.
  EXPECT_LT(CountLines("/proc/self/maps"), maps0 + kRounds / 2);
#endif
}

}  // namespace
}  // namespace zl::bus::test
