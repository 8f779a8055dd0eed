// The bus's limits in one process, each at its edge: the echo guards' two-second window on a
// clock the test steps, the lengths of a login's values, the stored login across joins, and the
// size limit and reply of a message on the wire.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus/bus_state.h"
#include "bus/handoff.h"
#include "bus/message_format.h"
#include "bus/notify.h"
#include "platform/bus_endpoint.h"
#include "platform/session_identity.h"
#include "platform/shared_memory.h"
#include "support/test_environment.h"
#include "zlxpcom.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zl::bus {
namespace {

const zl_wchar* W(const std::u16string& s) { return reinterpret_cast<const zl_wchar*>(s.c_str()); }

std::atomic<int64_t> g_now{1700000000};
int64_t SteppedClock() { return g_now.load(); }

class BusLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    std::string tag = std::to_string(platform::CurrentProcessId()) + "_" + std::to_string(counter++);
    mutex_ = u"ZLLIMIT_M_" + Utf8ToUtf16(tag);
    data_ = u"ZLLIMIT_D_" + Utf8ToUtf16(tag);
    ASOSetupGlobals(W(mutex_), W(data_));
    platform::testing::OverrideConsoleSession(platform::kNoSession);
    testing::OverrideClock(&SteppedClock);
  }
  void TearDown() override {
    ASOUninitialize();
    ASOLIBSetProcessMsgCallback(nullptr);
    testing::OverrideClock(nullptr);
    platform::CloseSharedMapping(&State().tableMapping);
    State().table = nullptr;
    zl::test::RemoveBusObjects(Utf16ToUtf8(mutex_), Utf16ToUtf8(data_));
  }
  // What a receive thread does with a message from another participant.
  static void Receive(const std::u16string& text) {
    uint32_t replyLength = 0;
    std::vector<unsigned char> reply(kMessageBufferBytes);
    ASSERT_TRUE(ProcessMsg(text.c_str(), static_cast<uint32_t>((text.size() + 1) * 2), reply.data(), &replyLength));
  }
  static int32_t Login(const std::u16string& user, const std::u16string& pw, const std::u16string* hash = nullptr,
                       const std::u16string* key = nullptr) {
    return ASONotifySimple(W(u"login"), W(user), W(pw), nullptr, hash ? W(*hash) : nullptr, key ? W(*key) : nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  std::u16string mutex_, data_;
};

// Received at second 0, answered at second 0, 1 or 2: the window is two whole seconds.
TEST_F(BusLimits, EchoGuardsHoldForTwoSecondsAfterAReceivedMessage) {
  ASSERT_EQ(ASOInitialize(W(u"guards"), nullptr, 0), 0);
  struct Row {
    const char16_t* received;
    const char16_t* sent;
    int64_t after;
    int32_t code;
  };
  const Row rows[] = {
      {u"<login data0=\"ann\" data1=\"pw\"/>", u"login", 0, 25},
      {u"<login data0=\"ann\" data1=\"pw\"/>", u"login", 1, 25},
      {u"<login data0=\"ann\" data1=\"pw\"/>", u"login", 2, 0},
      {u"<login data0=\"ann\" data1=\"pw\"/>", u"logout", 0, 26},
      {u"<login data0=\"ann\" data1=\"pw\"/>", u"logout", 1, 26},
      {u"<login data0=\"ann\" data1=\"pw\"/>", u"logout", 2, 0},
      {u"<logout/>", u"logout", 0, 25},
      {u"<logout/>", u"logout", 1, 25},
      {u"<logout/>", u"logout", 2, 0},
      {u"<logout/>", u"login", 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Utf16ToUtf8(r.received) + " then " + Utf16ToUtf8(r.sent) + " after " + std::to_string(r.after));
    g_now += 100;
    Receive(r.received);
    g_now += r.after;
    int32_t code = std::u16string(r.sent) == u"login" ? Login(u"ann", u"pw") : ASONotify(W(r.sent), nullptr);
    EXPECT_EQ(code, r.code);
  }
}

TEST_F(BusLimits, LoginValuesAtTheirLengthLimits) {
  ASSERT_EQ(ASOInitialize(W(u"lengths"), nullptr, 0), 0);
  struct Row {
    int field;  // 0 user, 1 password, 3 hash, 4 key
    size_t units;
    int32_t code;
  };
  const Row rows[] = {{0, 1, 0},   {0, 254, 0},  {0, 255, 34}, {1, 1, 0},  {1, 254, 0},
                      {1, 255, 34}, {3, 64, 0},  {3, 65, 35},  {4, 64, 0}, {4, 65, 36}};
  for (const Row& r : rows) {
    SCOPED_TRACE("data" + std::to_string(r.field) + " of " + std::to_string(r.units));
    std::u16string user = u"u", pw = u"p", hash(64, u'h'), key(64, u'k');
    std::u16string* target[] = {&user, &pw, nullptr, &hash, &key};
    target[r.field]->assign(r.units, u'x');
    EXPECT_EQ(Login(user, pw, &hash, &key), r.code);
    if (r.code == 0 && r.field == 1) {
      std::u16string stored;
      ASSERT_TRUE(getpassword(*State().table, &stored));
      EXPECT_EQ(stored, pw) << "the whole password is kept";
    }
  }
}

// The table's key is made once, by the first participant: one that joins later (here: this
// process again, while another holder keeps the table alive) still reads the stored login.
TEST_F(BusLimits, AParticipantJoiningAfterALoginStillReadsIt) {
  ASSERT_EQ(ASOInitialize(W(u"first"), nullptr, 0), 0);
  std::u16string key = ReadField(State().table->aesKey);
  ASSERT_EQ(Login(u"ann", u"s3cret"), 0);
  platform::SharedMapping other;
  ASSERT_TRUE(platform::OpenSharedMapping(u"Local\\" + data_ + Utf8ToUtf16(zl::test::BusNameSuffix()), kTableSize,
                                          &other));
  ASSERT_EQ(ASOUninitialize(), 0);
  ASSERT_EQ(ASOInitialize(W(u"late"), nullptr, 0), 0);
  EXPECT_EQ(ReadField(State().table->aesKey), key);
  std::u16string pw;
  ASSERT_TRUE(getpassword(*State().table, &pw));
  EXPECT_EQ(pw, u"s3cret");
  EXPECT_EQ(ASONotify(W(u"logincheck"), nullptr), 0);
  platform::CloseSharedMapping(&other);
}

// The raw callback of the wire tests: counts what it is given and answers "pong".
std::atomic<int> g_rawCalls{0};
bool ReplyPong(const zl_wchar*, uint32_t, void* reply, uint32_t* replyLength) {
  ++g_rawCalls;
  static const char16_t kPong[] = u"pong";
  std::memcpy(reply, kPong, sizeof kPong);
  *replyLength = sizeof kPong;
  return true;
}

// One read that gives up after a generous deadline instead of hanging the run.
platform::ReadResult ReadWithDeadline(platform::BusConnection& c, std::vector<char>* buf, size_t* got) {
  platform::StopSignal stop;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> l(m);
    if (!cv.wait_for(l, std::chrono::seconds(20), [&] { return done; })) stop.Set();
  });
  platform::ReadResult r = c.Read(buf->data(), buf->size(), got, stop);
  {
    std::lock_guard<std::mutex> l(m);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  return r;
}

// An unknown action whose wire form (text and zero unit) takes exactly |bytes| bytes.
std::vector<char16_t> MessageOf(size_t bytes) {
  std::u16string text = u"<x data0=\"" + std::u16string(bytes / 2 - 14, u'q') + u"\"/>";
  std::vector<char16_t> wire(text.begin(), text.end());
  wire.push_back(0);
  return wire;
}

TEST_F(BusLimits, TheLargestMessageIsAnsweredAndOneUnitMoreEndsTheConnection) {
  ASSERT_EQ(ASOInitialize(W(u"wire"), nullptr, 0), 0);
  ASOLIBSetProcessMsgCallback(&ReplyPong);
  g_rawCalls = 0;
  const std::u16string own = ReadField(State().table->clientNames[0]);
  platform::StopSignal never;
  std::vector<char> buf(kMessageBufferBytes + 16);
  size_t got = 0;

  std::unique_ptr<platform::BusConnection> c;
  ASSERT_EQ(platform::ConnectEndpoint(own, 5000, never, &c), platform::ConnectResult::kConnected);
  std::vector<char16_t> fits = MessageOf(8192);
  ASSERT_EQ(fits.size() * 2, 8192u);
  ASSERT_TRUE(c->Write(fits.data(), fits.size() * 2));
  ASSERT_EQ(ReadWithDeadline(*c, &buf, &got), platform::ReadResult::kMessage);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buf.data()), got / 2), std::u16string(u"pong", 5));
  EXPECT_EQ(g_rawCalls, 1);
  c->Close();

  ASSERT_EQ(platform::ConnectEndpoint(own, 5000, never, &c), platform::ConnectResult::kConnected);
  std::vector<char16_t> over = MessageOf(8194);
  ASSERT_EQ(over.size() * 2, 8194u);
  c->Write(over.data(), over.size() * 2);
  platform::ReadResult r = ReadWithDeadline(*c, &buf, &got);
  EXPECT_TRUE(r == platform::ReadResult::kClosed || r == platform::ReadResult::kFailed) << static_cast<int>(r);
  EXPECT_EQ(g_rawCalls, 1) << "the oversized message reached the callback";
  c->Close();
}

}  // namespace
}  // namespace zl::bus
