// The bus in one process: the lifecycle codes, the lock, the endpoints and stopping threads.
#include <gtest/gtest.h>

#include <filesystem>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus/bus_state.h"
#include "bus/message_format.h"
#include "bus/sha_digest.h"
#include "bus/task_pool.h"
#include "bus/transport.h"
#include "bus/handoff.h"
#include "platform/bus_endpoint.h"
#include "platform/named_mutex.h"
#include "platform/session_identity.h"
#include "platform/shared_memory.h"
#include "support/child_process.h"
#include "support/test_environment.h"
#include "zlxpcom.h"

#if !defined(_WIN32)
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace zl::bus {
namespace {

const zl_wchar* W(const char16_t* s) { return reinterpret_cast<const zl_wchar*>(s); }

// Fresh object names per test, so runs never meet each other's tables.
class BusInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tag = std::to_string(platform::CurrentProcessId()) + "_" + std::to_string(counter_++);
    mutex_ = u"ZLTEST_MUTEX_" + Utf8ToUtf16(tag);
    data_ = u"ZLTEST_DATA_" + Utf8ToUtf16(tag);
    ASOSetupGlobals(W(mutex_.c_str()), W(data_.c_str()));
    platform::testing::OverrideConsoleSession(platform::kNoSession);
  }
  void TearDown() override {
    ASOUninitialize();
    platform::testing::OverrideSystemUser(-1);
    platform::CloseSharedMapping(&State().tableMapping);
    State().table = nullptr;
    zl::test::RemoveBusObjects(Utf16ToUtf8(mutex_), Utf16ToUtf8(data_));
  }
  std::u16string mutex_, data_;
  static int counter_;
};
int BusInProcess::counter_ = 0;

TEST_F(BusInProcess, InitializeCodes) {
  EXPECT_EQ(ASONumClients(), -1);
  EXPECT_EQ(ASOUninitialize(), 0);
  EXPECT_EQ(ASOInitialize(nullptr, nullptr, 0), 11);
  EXPECT_EQ(ASOInitialize(W(u""), nullptr, 0), 11);
  std::u16string n101(101, u'n'), n100(100, u'n');
  EXPECT_EQ(ASOInitialize(W(n101.c_str()), nullptr, 0), 11);
  ASSERT_EQ(ASOInitialize(W(n100.c_str()), nullptr, 0), 0);
  EXPECT_EQ(ASOInitialize(W(u"again"), nullptr, 0), 10);
  EXPECT_EQ(ASONumClients(), 1);
  std::u16string registered = ReadField(State().table->clientNames[0]);
  EXPECT_EQ(registered, MakeUniqueName(n100, platform::CurrentProcessId(), platform::CurrentThreadId()));
  EXPECT_EQ(ReadField(State().table->aesKey).size(), 64u);
  EXPECT_EQ(State().table->sessionId, platform::kNoSession);
  EXPECT_EQ(ASOUninitialize(), 0);
  EXPECT_EQ(ASONumClients(), 0);
  EXPECT_EQ(ASONotify(W(u"x"), nullptr), 27);
  EXPECT_EQ(ASONotify(nullptr, nullptr), 24);
}

TEST_F(BusInProcess, FullTableRefusesAndRemovalShiftsSlots) {
  ASSERT_EQ(ASOInitialize(W(u"first"), nullptr, 0), 0);
  ASOSharedData& t = *State().table;
  std::u16string own = ReadField(t.clientNames[0]);
  // Slot 0 is ours; two others behind it.
  WriteField(t.clientNames[1], u"b_ZLUNIQUE_1_1");
  WriteField(t.clientNames[2], u"c_ZLUNIQUE_1_1");
  t.clientCount = 3;
  ASSERT_EQ(ASOUninitialize(), 0);
  EXPECT_EQ(t.clientCount, 2);
  EXPECT_EQ(ReadField(t.clientNames[0]), u"b_ZLUNIQUE_1_1");
  EXPECT_EQ(ReadField(t.clientNames[1]), u"c_ZLUNIQUE_1_1");
  EXPECT_EQ(t.clientNames[2][0], 0);
  t.clientCount = 500;
  EXPECT_EQ(ASOInitialize(W(u"late"), nullptr, 0), 13);
  EXPECT_EQ(t.clientCount, 500);
  EXPECT_EQ(ASONumClients(), 500);
  t.clientCount = 0;
}

TEST_F(BusInProcess, UninitializeOfANameNoLongerListedIs17) {
  ASSERT_EQ(ASOInitialize(W(u"gone"), nullptr, 0), 0);
  State().table->clientCount = 0;
  EXPECT_EQ(ASOUninitialize(), 17);
  State().table->clientCount = 1;
  EXPECT_EQ(ASOUninitialize(), 0);
}

TEST_F(BusInProcess, ServiceNeedsTheSystemUser) {
  platform::testing::OverrideSystemUser(0);
  EXPECT_EQ(ASOServiceInitialize(nullptr, nullptr, 0), 2);
  EXPECT_EQ(ASOServiceUninitialize(), 8);
  EXPECT_TRUE(State().sessionMappings.empty());
}

TEST_F(BusInProcess, LoginRulesInOneProcess) {
  ASSERT_EQ(ASOInitialize(W(u"rules"), nullptr, 0), 0);
  EXPECT_EQ(ASONotify(W(u"openvault"), nullptr), 29);
  EXPECT_EQ(ASONotify(W(u"login"), nullptr), 34);
  EXPECT_EQ(ASONotifySimple(W(u"login"), W(std::u16string(255, u'u').c_str()), W(u"p"), nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr),
            34);
  EXPECT_EQ(State().table->loggedIn, 0);
  EXPECT_EQ(ASONotifySimple(W(u"login"), W(u"u"), W(u"p"), nullptr, W(std::u16string(65, u'h').c_str()), nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr),
            35);
  EXPECT_EQ(ASONotifySimple(W(u"login"), W(u"u"), W(u"p"), nullptr, nullptr, W(std::u16string(65, u'k').c_str()),
                            nullptr, nullptr, nullptr, nullptr, nullptr),
            36);
  EXPECT_EQ(ASONotifySimple(W(u"changemasterpassword"), W(u"a"), W(u"b"), W(u"c"), nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr),
            31);
  EXPECT_EQ(ASONotifySimple(W(u"showballoon"), W(u"a"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(ASONotify(W(u"logincheck"), nullptr), 0);
  std::u16string big(4090, u'x');
  EXPECT_EQ(ASONotifySimple(W(u"other"), W(big.c_str()), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr),
            28);
  ASOSharedData& t = *State().table;
  ASSERT_EQ(ASONotifySimple(W(u"login"), W(u"Ann Smith"), W(u"pw"), W(u"1"), nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(t.loggedIn, 1);
  EXPECT_EQ(ReadField(t.userName), u"Ann Smith");
  EXPECT_EQ(ReadField(t.encPasswordHash).size(), 108u);
  EXPECT_EQ(ASONotify(W(u"changemasterpassword"), nullptr), 30);
  EXPECT_EQ(ASONotify(W(u"openvault"), nullptr), 0);
  zl_wchar user[255], pw[510];
  ASSERT_EQ(ASOGetInfo(user, pw), 0);
  EXPECT_EQ(FromWide(user), u"Ann Smith");
  EXPECT_EQ(FromWide(pw), ReadField(t.encPassword));  // handed out as stored (data2 "1" blanked it)
  ASSERT_EQ(ASONotify(W(u"logout"), nullptr), 0);
  EXPECT_EQ(t.loggedIn, 0);
  EXPECT_EQ(t.userName[0], 0);
  EXPECT_EQ(t.encPassword[0], 0);
}

TEST_F(BusInProcess, LoginDerivationWritesTheCallersRecord) {
  ASSERT_EQ(ASOInitialize(W(u"derive"), nullptr, 0), 0);
  std::u16string user = u"Ann Smith", pw = u"secret", flag = u"1";
  ASONotifyData d{};
  d.data0 = const_cast<zl_wchar*>(W(user.c_str()));
  d.data1 = const_cast<zl_wchar*>(W(pw.c_str()));
  d.data2 = const_cast<zl_wchar*>(W(flag.c_str()));
  ASSERT_EQ(ASONotify(W(u"login"), &d), 0);
  EXPECT_EQ(FromWide(d.data1), u"");
  EXPECT_EQ(Utf16ToUtf8(FromWide(d.data4)), Sha256Hex("annsmithsecret"));
  EXPECT_EQ(Utf16ToUtf8(FromWide(d.data3)), Sha256Hex(Sha256Hex("annsmithsecret") + "secret"));
  std::free(d.data1), std::free(d.data3), std::free(d.data4);
  std::u16string stored;
  ASSERT_TRUE(getpassword(*State().table, &stored));
  EXPECT_EQ(stored, u"");
}

// Only a process of the console session itself joins the service's table of that session.
TEST(BusSessions, OnlyAProcessOfTheConsoleSessionJoinsItsTable) {
  struct Case {
    const char* what;
    bool ownKnown;
    uint32_t own, console;
    bool joins;
  };
  const Case cases[] = {
      {"own session is the console session", true, 1, 1, true},
      {"session 0 at the console (no separate service session)", true, 0, 0, true},
      {"another session than the console's", true, 2, 1, false},
      {"the service's session while a user's is the console", true, 0, 1, false},
      {"no console session", true, 1, platform::kNoSession, false},
      {"own session unknown", false, 1, 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::JoinsConsoleSession(c.ownKnown, c.own, c.console), c.joins) << c.what;
}

// A table lives while somebody has it open and goes with its last user; openers and closers
// racing each other always end with one usable table behind the name.
TEST(BusTableLifetime, TheLastCloserRemovesItAndRacingOpenersAlwaysGetALiveTable) {
  std::u16string name =
      u"Local\\ZLTEST_LIFE_" + Utf8ToUtf16(std::to_string(platform::CurrentProcessId()));
  platform::SharedMapping first, second;
  bool existed = true;
  ASSERT_EQ(platform::CreateSharedMapping(name, kTableSize, -1, &existed, &first), platform::MappingResult::kOk);
  EXPECT_FALSE(existed);
  static_cast<ASOSharedData*>(first.view)->loggedIn = 1;
  ASSERT_TRUE(platform::OpenSharedMapping(name, kTableSize, &second));
  EXPECT_EQ(static_cast<ASOSharedData*>(second.view)->loggedIn, 1);
  EXPECT_TRUE(platform::CloseSharedMapping(&first));
  EXPECT_EQ(static_cast<ASOSharedData*>(second.view)->loggedIn, 1) << "still open elsewhere: kept";
  EXPECT_TRUE(platform::CloseSharedMapping(&second));
  EXPECT_FALSE(platform::OpenSharedMapping(name, kTableSize, &second)) << "the last close removed it";
  ASSERT_EQ(platform::CreateSharedMapping(name, kTableSize, -1, &existed, &first), platform::MappingResult::kOk);
  EXPECT_FALSE(existed);
  EXPECT_EQ(static_cast<ASOSharedData*>(first.view)->loggedIn, 0);
  EXPECT_TRUE(platform::CloseSharedMapping(&first));

  // Each thread opens the table, marks its own slot, and checks through a second open of the
  // name that it still reaches the object it marked (not one a closer unlinked under it).
  std::atomic<int> failures{0};
  auto worker = [&](int slot) {
    for (int i = 1; i <= 1000; ++i) {
      platform::SharedMapping held, again;
      bool e = false;
      if (platform::CreateSharedMapping(name, kTableSize, -1, &e, &held) != platform::MappingResult::kOk) {
        ++failures;
        continue;
      }
      auto* t = static_cast<ASOSharedData*>(held.view);
      t->clientNames[slot][0] = static_cast<char16_t>(i);
      if (!platform::OpenSharedMapping(name, kTableSize, &again) ||
          static_cast<ASOSharedData*>(again.view)->clientNames[slot][0] != static_cast<char16_t>(i))
        ++failures;
      platform::CloseSharedMapping(&again);
      platform::CloseSharedMapping(&held);
    }
  };
  std::vector<std::thread> pool;
  for (int slot = 0; slot < 4; ++slot) pool.emplace_back(worker, slot);
  for (auto& th : pool) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_FALSE(platform::OpenSharedMapping(name, kTableSize, &second)) << "nobody left: gone";
}

TEST(BusLock, ReentrantForItsOwnerAndExclusiveForOthers) {
  int32_t err = 0;
  // The run's suffix marks the object, so the run's end removes it.
  auto m = platform::OpenNamedMutex(
      u"ZLTEST_LOCK_" + Utf8ToUtf16(std::to_string(platform::CurrentProcessId()) + zl::test::BusNameSuffix()), &err);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->Lock(100), platform::MutexWait::kAcquired);
  ASSERT_EQ(m->Lock(100), platform::MutexWait::kAcquired);
  std::atomic<int> other{-1};
  std::thread([&] { other = static_cast<int>(m->Lock(200)); }).join();
  EXPECT_EQ(other, static_cast<int>(platform::MutexWait::kTimeout));
  EXPECT_TRUE(m->Unlock());
  EXPECT_TRUE(m->Unlock());
  std::thread([&] {
    other = static_cast<int>(m->Lock(200));
    m->Unlock();
  }).join();
  EXPECT_EQ(other, static_cast<int>(platform::MutexWait::kAcquired));
}

std::u16string TestName(const char* what) {
  return Utf8ToUtf16(std::string("zltest_") + what + "_" + std::to_string(platform::CurrentProcessId()));
}

TEST(BusEndpoint, MessagesKeepTheirBoundariesAndOversizeEndsTheRead) {
  std::u16string name = TestName("ep");
  auto listener = platform::ListenEndpoint(name);
  ASSERT_TRUE(listener);
  platform::StopSignal stop;
  std::unique_ptr<platform::BusConnection> client, server;
  ASSERT_EQ(platform::ConnectEndpoint(name, 1000, stop, &client), platform::ConnectResult::kConnected);
  ASSERT_EQ(listener->Accept(stop, &server), platform::AcceptResult::kConnected);
  EXPECT_FALSE(platform::ListenEndpoint(name)) << "a live name cannot be taken twice";
  std::vector<char> full(8192, 'a'), big(8194, 'b');
  // Larger than the pipe's buffer: a write may wait for the reader, so it runs beside it.
  std::atomic<int> written{0};
  std::thread writer([&] {
    written += client->Write("one", 3);
    written += client->Write(full.data(), full.size());
    written += client->Write(big.data(), big.size());
  });
  std::vector<char> buf(8192);
  size_t got = 0;
  ASSERT_EQ(server->Read(buf.data(), buf.size(), &got, stop), platform::ReadResult::kMessage);
  EXPECT_EQ(std::string(buf.data(), got), "one");
  ASSERT_EQ(server->Read(buf.data(), buf.size(), &got, stop), platform::ReadResult::kMessage);
  EXPECT_EQ(got, 8192u);
  EXPECT_EQ(server->Read(buf.data(), buf.size(), &got, stop), platform::ReadResult::kTooLong);
  server->Close();
  writer.join();
  EXPECT_GE(written, 2);
  EXPECT_EQ(platform::ConnectEndpoint(TestName("nobody"), 5000, stop, &client), platform::ConnectResult::kNoEndpoint);
}

// What a sender reports: a name somebody serves takes the message (the text stays readable
// after the sender has closed); a name nobody serves, or no longer, is 18.
TEST(BusEndpoint, ASendReachesALiveNameAndReportsAGoneOneAs18) {
  std::u16string live = TestName("send_live"), gone = TestName("send_gone");
  auto listener = platform::ListenEndpoint(live);
  ASSERT_TRUE(listener);
  ASSERT_TRUE(platform::ListenEndpoint(gone));  // made and closed at once
  struct Case {
    const char* what;
    std::u16string name;
    int32_t rc;
  };
  const Case cases[] = {
      {"served", live, 0},
      {"never served", TestName("send_nobody"), 18},
      {"served once, now gone", gone, 18},
  };
  for (const Case& c : cases) EXPECT_EQ(SendNamedPipeMsg(c.name, u"<ping/>"), c.rc) << c.what;
  platform::StopSignal stop;
  std::unique_ptr<platform::BusConnection> server;
  ASSERT_EQ(listener->Accept(stop, &server), platform::AcceptResult::kConnected);
  std::vector<char> buf(64);
  size_t got = 0;
  ASSERT_EQ(server->Read(buf.data(), buf.size(), &got, stop), platform::ReadResult::kMessage);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buf.data()), got / 2), std::u16string(u"<ping/>", 8));
}

TEST(BusEndpoint, StopWakesEveryWait) {
  std::u16string name = TestName("stop");
  auto listener = platform::ListenEndpoint(name);
  ASSERT_TRUE(listener);
  platform::StopSignal stop;
  std::unique_ptr<platform::BusConnection> client, server;
  ASSERT_EQ(platform::ConnectEndpoint(name, 1000, stop, &client), platform::ConnectResult::kConnected);
  ASSERT_EQ(listener->Accept(stop, &server), platform::AcceptResult::kConnected);
  std::atomic<int> accept{-1}, read{-1}, sleep{-1};
  std::thread a([&] {
    std::unique_ptr<platform::BusConnection> c;
    accept = static_cast<int>(listener->Accept(stop, &c));
  });
  std::thread r([&] {
    char b[16];
    size_t got;
    read = static_cast<int>(server->Read(b, sizeof b, &got, stop));
  });
  std::thread s([&] { sleep = stop.Sleep(600000) ? 1 : 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop.Set();
  a.join(), r.join(), s.join();
  EXPECT_EQ(accept, static_cast<int>(platform::AcceptResult::kStopped));
  EXPECT_EQ(read, static_cast<int>(platform::ReadResult::kStopped));
  EXPECT_EQ(sleep, 1);
}

TEST_F(BusInProcess, CleanupStopsThreadsBlockedInEveryWait) {
  ASSERT_EQ(ASOInitialize(W(u"cleanup"), nullptr, 0), 0);
  // A receive thread blocked in a read: an idle connection to ourselves.
  std::unique_ptr<platform::BusConnection> idle;
  platform::StopSignal never;
  ASSERT_EQ(platform::ConnectEndpoint(ReadField(State().table->clientNames[0]), 1000, never, &idle),
            platform::ConnectResult::kConnected);
  // A send thread asleep in its 1,000 ms delay ("logincheck" while logged in).
  ASSERT_EQ(ASONotifySimple(W(u"login"), W(u"u"), W(u"p"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr),
            0);
  ASSERT_EQ(ASONotify(W(u"logincheck"), nullptr), 0);
  for (int i = 0; i < 200 && RunningBusThreads() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(RunningBusThreads(), 3u);  // server, receive, delayed send
  ASSERT_EQ(ASOUninitialize(), 0);
  EXPECT_EQ(RunningBusThreads(), 0u);
  idle->Close();
}

// Callbacks that block hold their own threads only: with three of them waiting, a fourth message
// still reaches its callback. Each comes from a process of its own (one process's messages are
// delivered in turn, so they would wait behind each other by design).
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  int held = 0;
  bool open = false;
  bool freeSeen = false;
};
Gate* g_gate = nullptr;

bool OnGatedRaw(const zl_wchar* message, uint32_t bytes, void*, uint32_t*) {
  std::u16string text(reinterpret_cast<const char16_t*>(message), bytes / 2);
  std::unique_lock<std::mutex> g(g_gate->lock);
  if (text.find(u"hold") != std::u16string::npos) {
    ++g_gate->held;
    g_gate->changed.notify_all();
    g_gate->changed.wait(g, [] { return g_gate->open; });
  } else if (text.find(u"free") != std::u16string::npos) {
    g_gate->freeSeen = true;
    g_gate->changed.notify_all();
  }
  return true;
}

TEST_F(BusInProcess, ThreeBlockedCallbacksDoNotHoldUpAFourthMessage) {
  Gate gate;
  g_gate = &gate;
  ASSERT_EQ(ASOInitialize(W(u"gated"), nullptr, 0), 0);
  ASOLIBSetProcessMsgCallback(&OnGatedRaw);
  const std::u16string own = ReadField(State().table->clientNames[0]);
  const std::string own8 = Utf16ToUtf8(own);
  auto sendFromAnotherProcess = [&own8](const std::string& text) {
    zl::test::ChildProcess p;
    if (!p.Start(zl::test::ProgramPath("bus_foreign"), {"send", own8, text})) return -1;
    return p.Wait(30000);
  };
  for (const char* text : {"<hold n=\"1\"/>", "<hold n=\"2\"/>", "<hold n=\"3\"/>"})
    ASSERT_EQ(sendFromAnotherProcess(text), 0);
  bool held, freed;
  {
    std::unique_lock<std::mutex> g(gate.lock);
    held = gate.changed.wait_for(g, std::chrono::seconds(30), [&] { return gate.held == 3; });
  }
  EXPECT_TRUE(held) << gate.held << " callbacks entered";
  EXPECT_EQ(sendFromAnotherProcess("<free/>"), 0);
  {
    std::unique_lock<std::mutex> g(gate.lock);
    freed = gate.changed.wait_for(g, std::chrono::seconds(30), [&] { return gate.freeSeen; });
    gate.open = true;
    gate.changed.notify_all();
  }
  EXPECT_TRUE(freed) << "the fourth message waited behind the blocked callbacks";
  ASSERT_EQ(ASOUninitialize(), 0);
  ASOLIBSetProcessMsgCallback(nullptr);
  g_gate = nullptr;
}

// A writer may connect and write only later (foreign programs do): its connection waits without
// holding up the next one, and its message is still delivered when it comes.
struct Seen {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::u16string> texts;
  bool WaitFor(const std::u16string& part) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::seconds(30), [&] {
      for (const auto& t : texts)
        if (t.find(part) != std::u16string::npos) return true;
      return false;
    });
  }
};
Seen* g_seen = nullptr;

bool OnSeenRaw(const zl_wchar* message, uint32_t bytes, void*, uint32_t*) {
  std::lock_guard<std::mutex> g(g_seen->lock);
  g_seen->texts.emplace_back(reinterpret_cast<const char16_t*>(message), bytes / 2);
  g_seen->changed.notify_all();
  return true;
}

TEST_F(BusInProcess, AWriterThatWritesLateIsServedAndHoldsUpNoOne) {
  Seen seen;
  g_seen = &seen;
  ASSERT_EQ(ASOInitialize(W(u"late"), nullptr, 0), 0);
  ASOLIBSetProcessMsgCallback(&OnSeenRaw);
  const std::u16string own = ReadField(State().table->clientNames[0]);
  std::unique_ptr<platform::BusConnection> late;
  platform::StopSignal never;
  ASSERT_EQ(platform::ConnectEndpoint(own, 1000, never, &late), platform::ConnectResult::kConnected);
  // Connections are taken in the order they came: once this one is delivered, the silent one
  // before it has been taken and set aside.
  ASSERT_EQ(SendNamedPipeMsg(own, u"<first/>"), 0);
  EXPECT_TRUE(seen.WaitFor(u"<first/>")) << "a silent connection held up the next one";
  const char16_t text[] = u"<late/>";
  ASSERT_TRUE(late->Write(text, sizeof text));
  EXPECT_TRUE(seen.WaitFor(u"<late/>")) << "the late message was lost";
  late->Close();
  ASSERT_EQ(ASOUninitialize(), 0);
  ASOLIBSetProcessMsgCallback(nullptr);
  g_seen = nullptr;
}

// A client that never reads the replies of a replying callback does not hold the reader: the
// stop ends the reply's write, so leaving the bus returns.
std::atomic<int> g_replies{0};
bool OnBigReply(const zl_wchar*, uint32_t, void* reply, uint32_t* replyLength) {
  std::memset(reply, 'r', 8000);
  *replyLength = 8000;
  ++g_replies;
  return true;
}

TEST_F(BusInProcess, AClientThatNeverReadsItsRepliesDoesNotHoldUpUninitialize) {
  g_replies = 0;
  ASSERT_EQ(ASOInitialize(W(u"replier"), nullptr, 0), 0);
  ASOLIBSetProcessMsgCallback(&OnBigReply);
  const std::u16string own = ReadField(State().table->clientNames[0]);
  std::unique_ptr<platform::BusConnection> client;
  platform::StopSignal never;
  ASSERT_EQ(platform::ConnectEndpoint(own, 1000, never, &client), platform::ConnectResult::kConnected);
  // Far more replies than the connection holds unread.
  const char16_t ask[] = u"<ask/>";
  for (int i = 0; i < 200; ++i)
    if (!client->Write(ask, sizeof ask)) break;
  for (int i = 0; i < 2000 && g_replies < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GE(g_replies.load(), 1);
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    ASOUninitialize();
    done = true;
  });
  for (int i = 0; i < 3000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done) << "ASOUninitialize waits for a reply nobody reads";
  client->Close();  // lets a reader that still waits go, so a failure does not hang the run
  stopper.join();
  ASOLIBSetProcessMsgCallback(nullptr);
}

#if !defined(_WIN32)
// Without a stop, a reply nobody reads is given up after a while: the reader ends the connection.
TEST_F(BusInProcess, AReplyNobodyReadsIsGivenUpAndTheConnectionEnded) {
  g_replies = 0;
  ASSERT_EQ(ASOInitialize(W(u"replier"), nullptr, 0), 0);
  ASOLIBSetProcessMsgCallback(&OnBigReply);
  const std::string path = platform::EndpointPath(ReadField(State().table->clientNames[0]));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const char16_t ask[] = u"<ask/>";
  for (int i = 0; i < 200; ++i)
    if (send(fd, ask, sizeof ask, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof ask)) break;
  pollfd p = {fd, POLLRDHUP, 0};
  EXPECT_EQ(poll(&p, 1, 60000), 1) << "the reader still waits for the client to read";
  EXPECT_TRUE(p.revents & (POLLRDHUP | POLLHUP));
  close(fd);
  ASSERT_EQ(ASOUninitialize(), 0);
  ASOLIBSetProcessMsgCallback(nullptr);
}

size_t OpenDescriptors() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.is_symlink() ? 1 : 0;
  return n;
}

// One process that opens many connections and never writes costs the receiver a bounded number
// of descriptors, each for a bounded time, and the receiver still hears from others.
TEST_F(BusInProcess, SilentConnectionsOfOneProcessAreCappedAndClosed) {
  constexpr int kHeld = 300;
  Seen seen;
  g_seen = &seen;
  platform::testing::OverrideSilentLimit(3000);
  ASSERT_EQ(ASOInitialize(W(u"silent"), nullptr, 0), 0);
  ASOLIBSetProcessMsgCallback(&OnSeenRaw);
  const std::u16string own = ReadField(State().table->clientNames[0]);
  const size_t before = OpenDescriptors();
  zl::test::ChildProcess holder;
  ASSERT_TRUE(holder.Start(zl::test::ProgramPath("bus_foreign"), {"hold", Utf16ToUtf8(own), std::to_string(kHeld)}));
  std::string line;
  ASSERT_TRUE(holder.WaitFor("held ", &line, 30000));
  EXPECT_EQ(line, "held " + std::to_string(kHeld));
  // Taken after every held connection: once it is delivered, they have all been accepted.
  ASSERT_EQ(SendNamedPipeMsg(own, u"<ping/>"), 0);
  EXPECT_TRUE(seen.WaitFor(u"<ping/>")) << "the receiver stopped hearing from others";
  EXPECT_LE(OpenDescriptors(), before + 64 + 8) << "silent connections beyond the cap were kept";
  ASSERT_TRUE(holder.WaitFor("closed ", &line, 60000));
  EXPECT_EQ(line, "closed " + std::to_string(kHeld)) << "silent connections were kept past the limit";
  holder.Wait(30000);
  platform::testing::OverrideSilentLimit(0);
  ASSERT_EQ(ASOUninitialize(), 0);
  ASOLIBSetProcessMsgCallback(nullptr);
  g_seen = nullptr;
}
#endif

// A notifying thread sends itself only while the recipient's sender has nothing to do, and the
// sender waits for it: one sender's messages keep their order.
TEST(BusTaskPool, ACallerRunsATaskOnlyWhileThePoolIsIdleAndThePoolWaitsForIt) {
  auto* pool = new TaskPool(1, 5000);  // pools live as long as the process, as the bus's own do
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> order;
  auto note = [&](const std::string& what) {
    std::lock_guard<std::mutex> g(lock);
    order.push_back(what);
    changed.notify_all();
  };
  auto seen = [&](size_t n) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::seconds(30), [&] { return order.size() >= n; });
  };
  const std::thread::id caller = std::this_thread::get_id();
  bool onCaller = false;
  ASSERT_TRUE(pool->RunHereIfIdle([&] {
    onCaller = std::this_thread::get_id() == caller;
    // Queued while the caller's task runs: it must not overtake the rest of this one.
    ASSERT_TRUE(pool->Post([&] { note("queued"); }));
    std::unique_lock<std::mutex> g(lock);
    changed.wait_for(g, std::chrono::milliseconds(200), [&] { return !order.empty(); });
    order.push_back("here");
  }));
  EXPECT_TRUE(onCaller);
  ASSERT_TRUE(seen(2));
  EXPECT_EQ(order, (std::vector<std::string>{"here", "queued"}));

  // While a pool thread runs a task, the caller's is refused and not run.
  bool release = false;
  ASSERT_TRUE(pool->Post([&] {
    note("running");
    std::unique_lock<std::mutex> g(lock);
    changed.wait(g, [&] { return release; });
  }));
  ASSERT_TRUE(seen(3));
  bool ran = false;
  EXPECT_FALSE(pool->RunHereIfIdle([&] { ran = true; }));
  EXPECT_FALSE(ran);
  {
    std::lock_guard<std::mutex> g(lock);
    release = true;
    changed.notify_all();
  }
  ASSERT_TRUE(pool->Post([&] { note("after"); }));
  ASSERT_TRUE(seen(4));
}

// A receiver that accepts a message but never reads it must not hold a sender: its write and
// its closing flush end when the stop is set, both at the endpoint and through the bus.
TEST(BusEndpoint, AFrozenReceiverDoesNotHoldTheSenderAfterStop) {
  std::u16string name = TestName("frozen");
  auto listener = platform::ListenEndpoint(name);
  ASSERT_TRUE(listener);
  platform::StopSignal stop;
  std::atomic<bool> done{false};
  std::unique_ptr<platform::BusConnection> client;
  ASSERT_EQ(platform::ConnectEndpoint(name, 1000, stop, &client), platform::ConnectResult::kConnected);
  std::thread sender([&] {
    std::vector<char> msg(100, 'm');
    client->Write(msg.data(), msg.size());
    client->Close();  // waits for the reader, who never comes
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stop.Set();
  for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done) << "the sender is still waiting for its peer";
  if (!done) {  // let it go, so a failure does not hang the run
    std::unique_ptr<platform::BusConnection> server;
    if (listener->Accept(platform::StopSignal(), &server) == platform::AcceptResult::kConnected) {
      char b[128];
      size_t got;
      platform::StopSignal never;
      server->Read(b, sizeof b, &got, never);
    }
  }
  sender.join();
}

TEST_F(BusInProcess, CleanupReturnsWhileASendWaitsForAFrozenReceiver) {
  ASSERT_EQ(ASOInitialize(W(u"sender"), nullptr, 0), 0);
  // A registered participant whose endpoint exists but never reads.
  std::u16string frozen = TestName("frozen_peer") + u"_ZLUNIQUE_1_1";
  auto listener = platform::ListenEndpoint(frozen);
  ASSERT_TRUE(listener);
  WriteField(State().table->clientNames[1], frozen);
  State().table->clientCount = 2;
  std::u16string big(4000, u'x');  // larger than the pipe's buffer: the write itself waits too
  ASSERT_EQ(ASONotifySimple(W(u"other"), W(big.c_str()), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr),
            0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::atomic<bool> done{false};
  std::thread stopper([&] {
    CleanupThreads(true);
    done = true;
  });
  for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done) << "CleanupThreads(true) waits for a send thread";
  if (!done) {
    std::unique_ptr<platform::BusConnection> server;
    platform::StopSignal never;
    if (listener->Accept(never, &server) == platform::AcceptResult::kConnected) {
      std::vector<char> b(8192);
      size_t got;
      server->Read(b.data(), b.size(), &got, never);
    }
  }
  stopper.join();
  State().table->clientCount = 1;
}

}  // namespace
}  // namespace zl::bus
