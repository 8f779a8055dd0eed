// The bus across real processes: every participant is a child process that joins through the
// ASO* exports; the assertions run on what the children report.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <vector>
#include <set>
#include <string>
#include <thread>

#include "bus/handoff.h"
#include "bus/message_format.h"
#include "bus/sha_digest.h"
#include "bus_harness.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace zl::bus::test {
namespace {

class BusProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    mutex_ = Unique("M");
    data_ = Unique("D");
  }
  void TearDown() override { RemoveBusObjects(mutex_, data_); }
  std::unique_ptr<Participant> Join(const std::string& name, const std::string& extra = "") {
    auto p = std::make_unique<Participant>(mutex_, data_);
    EXPECT_EQ(p->Cmd("init " + name + extra), 0) << name;
    joined_.push_back(p.get());
    return p;
  }
  static std::string OwnName(Participant& p) {
    std::string line;
    p.Cmd("ownname", &line);
    return line.substr(std::string("rc ownname 0 ").size());
  }
  // What bus_child prints for a raw message: the bytes received (text and zero unit) and the text.
  static std::string RawLine(const std::string& text) {
    return "raw " + std::to_string((text.size() + 1) * 2) + " " + Pct(text);
  }
  // Waits until every joined participant has only its endpoint server left: each send has been
  // written and each received message handed to its callback, so what has not arrived will not.
  // Two passes: the first sees every send finished (its messages are with their receivers), the
  // second every receiver done with them.
  void Settle() {
    for (int pass = 0; pass < 2; ++pass) {
      for (Participant* p : joined_) {
        long threads = -1;
        for (int i = 0; i < kWaitMs / 10 && (threads = p->Cmd("threads")) > 1; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_LE(threads, 1) << "bus threads still running";
      }
    }
  }
  std::string mutex_, data_;
  std::vector<Participant*> joined_;  // owned by the test body
};

TEST_F(BusProcesses, JoinLeaveCountAndTheTableSeenFromOutside) {
  auto a = Join("alpha");
  EXPECT_EQ(a->Cmd("count"), 1);
  auto b = Join("beta");
  EXPECT_EQ(a->Cmd("count"), 2);
  EXPECT_EQ(b->Cmd("count"), 2);
  std::vector<std::string> dump = RunForeign({"dump", data_});
  ASSERT_GE(dump.size(), 8u);
  EXPECT_EQ(dump[0], "count 2");
  EXPECT_EQ(dump[1], "session 4294967295");
  EXPECT_EQ(dump[3].size(), 4u + 64u) << dump[3];
  EXPECT_EQ(dump[6], "name 0 " + OwnName(*a));
  EXPECT_EQ(dump[7], "name 1 " + OwnName(*b));
  EXPECT_EQ(OwnName(*a).rfind("alpha_ZLUNIQUE_" + std::to_string(a->child.pid()) + "_", 0), 0u);
  EXPECT_EQ(a->Cmd("uninit"), 0);
  EXPECT_EQ(b->Cmd("count"), 1);
  dump = RunForeign({"dump", data_});
  ASSERT_GE(dump.size(), 7u);
  EXPECT_EQ(dump[6], "name 0 " + OwnName(*b));
  EXPECT_EQ(a->Cmd("init alpha"), 0);  // a process may join again
  EXPECT_EQ(b->Cmd("count"), 2);
}

TEST_F(BusProcesses, LoginReachesEveryOtherParticipantWithItsValuesAndTheGuardsHold) {
  auto a = Join("a"), b = Join("b"), c = Join("c");
  ASSERT_EQ(b->Cmd("clock 1000"), 0);  // b's guards run on a clock the test steps
  ASSERT_EQ(a->Cmd("notify login d0=ann d1=" + Pct("p w&<\"") + " d2=0 d3=" + std::string(64, 'h')), 0);
  std::string line;
  const std::string expect = "cb login d0=ann d1=p%20w&<\" d2=0 d3=" + std::string(64, 'h') + " d4=";
  ASSERT_TRUE(b->Expect("cb login", &line));
  EXPECT_EQ(line, expect);
  ASSERT_TRUE(c->Expect("cb login", &line));
  EXPECT_EQ(line, expect);
  // The sender's table now holds the login; the password only encrypted.
  std::vector<std::string> dump = RunForeign({"dump", data_});
  EXPECT_EQ(dump[2], "loggedin 1");
  EXPECT_EQ(dump[4], "user ann");
  EXPECT_EQ(dump[5], "encpassword 24");
  // b was just told of a login: passing it back, or logging everyone out, is refused for 2 s.
  EXPECT_EQ(b->Cmd("notify login d0=ann d1=pw"), 25);
  EXPECT_EQ(b->Cmd("notify logout"), 26);
  ASSERT_EQ(b->Cmd("clock 1002"), 0);
  EXPECT_EQ(b->Cmd("notify logout"), 0);
  EXPECT_TRUE(a->Expect("cb logout", &line));
  EXPECT_EQ(line, "cb logout");
  EXPECT_TRUE(c->Expect("cb logout"));
  EXPECT_EQ(RunForeign({"dump", data_})[2], "loggedin 0");
  Settle();
  EXPECT_EQ(a->Count("cb login"), 0u) << "a sender does not hear its own broadcast";
  EXPECT_EQ(b->Count("cb logout"), 0u);
}

TEST_F(BusProcesses, OpenVaultAndChangeMasterPasswordFollowTheLoginState) {
  auto a = Join("a"), b = Join("b");
  EXPECT_EQ(a->Cmd("notify openvault"), 29);
  EXPECT_EQ(a->Cmd("notify changemasterpassword d0=1 d1=2 d2=3 d3=4"), 0);
  std::string line;
  ASSERT_TRUE(b->Expect("cb changemasterpassword", &line));
  EXPECT_EQ(line, "cb changemasterpassword d0=1 d1=2 d2=3 d3=4");
  ASSERT_EQ(a->Cmd("notify login d0=u d1=p"), 0);
  ASSERT_TRUE(b->Expect("cb login"));
  EXPECT_EQ(b->Cmd("notify changemasterpassword d0=1 d1=2 d2=3 d3=4"), 30);
  EXPECT_EQ(b->Cmd("notify openvault"), 0);  // any participant's login counts
  ASSERT_TRUE(a->Expect("cb openvault", &line));
  EXPECT_EQ(line, "cb openvault");
}

TEST_F(BusProcesses, LoginCheckAnswersTheSenderAloneWithTheStoredLogin) {
  auto a = Join("a"), b = Join("b"), c = Join("c");
  EXPECT_EQ(c->Cmd("notify logincheck"), 0);  // nobody logged in: nothing is sent
  const std::string hash(64, '7'), key(64, '9');
  ASSERT_EQ(a->Cmd("notify login d0=" + Pct("Ann Smith") + " d1=" + Pct("s\xc3\xa9" "cret") + " d2=0 d3=" + hash +
                   " d4=" + key),
            0);
  ASSERT_TRUE(b->Expect("cb login"));
  ASSERT_TRUE(c->Expect("cb login"));
  EXPECT_EQ(c->Cmd("notify logincheck"), 0);
  std::string line;
  ASSERT_TRUE(c->Expect("cb login", &line));
  EXPECT_EQ(line, "cb login d0=Ann%20Smith d1=s%C3%A9cret d2=1 d3=" + hash + " d4=" + key);
  Settle();
  EXPECT_EQ(a->Count("cb login"), 0u);
  EXPECT_EQ(b->Count("cb login"), 1u);
}

TEST_F(BusProcesses, LoginWithFlagOneDerivesHashAndKeyEverywhere) {
  auto a = Join("a"), b = Join("b");
  std::string rcLine;
  ASSERT_EQ(a->Cmd("notify login d0=" + Pct("Ann Smith") + " d1=secret d2=1", &rcLine), 0);
  const std::string key = DeriveEncKey("Ann Smith", "secret"), hash = DeriveLoginHash("Ann Smith", "secret");
  EXPECT_EQ(key, Sha256Hex("annsmithsecret"));
  EXPECT_EQ(rcLine, "rc notify 0 d1= d3=" + hash + " d4=" + key);
  std::string line;
  ASSERT_TRUE(b->Expect("cb login", &line));
  EXPECT_EQ(line, "cb login d0=Ann%20Smith d1= d2=1 d3=" + hash + " d4=" + key);
}

TEST_F(BusProcesses, PartnerParticipantsGetTheirOwnPassword) {
  auto a = Join("a"), p = Join("desk", " partner");
  ASSERT_EQ(a->Cmd("notify login d0=ann d1=pw"), 0);
  std::string line;
  ASSERT_TRUE(p->Expect("cb login", &line));
  std::string expected = Utf16ToUtf8(GetPartnerPassword(u"ann", u"pw", u"desk_ZLUNIQUE_1_1"));
  EXPECT_EQ(line, "cb login d0=ann d1=" + expected + " d2= d3= d4=");
}

TEST_F(BusProcesses, NotifyClientReachesEveryNameContainingTheTarget) {
  auto a = Join("alpha"), b = Join("beta"), c = Join("alphabet");
  for (auto* p : {a.get(), b.get(), c.get()}) ASSERT_EQ(p->Cmd("rawcb on"), 0);
  ASSERT_EQ(b->Cmd("notifyclient alpha " + Pct("<ping data0=\"1\"/>")), 0);
  std::string line;
  ASSERT_TRUE(a->Expect("raw ", &line));
  EXPECT_EQ(line, RawLine("<ping data0=\"1\"/>"));
  ASSERT_TRUE(c->Expect("raw "));
  ASSERT_EQ(b->Cmd("notifyclient \"\" " + Pct("<all/>")), 0);  // empty target: everyone
  for (auto* p : {a.get(), b.get(), c.get()}) EXPECT_TRUE(p->Expect(RawLine("<all/>")));
  Settle();
  EXPECT_EQ(b->Count(RawLine("<ping data0=\"1\"/>")), 0u);
  EXPECT_EQ(b->Cmd("notifyclient nobody x"), 0);
}

TEST_F(BusProcesses, UnknownActionsReachOnlyTheRawCallbackAndCallbacksCanReply) {
  auto a = Join("a"), b = Join("b"), c = Join("c");
  ASSERT_EQ(a->Cmd("rawcb on"), 0);
  ASSERT_EQ(c->Cmd("notifycb on"), 0);
  ASSERT_EQ(b->Cmd("notify foo d0=x"), 0);
  EXPECT_TRUE(a->Expect(RawLine("<foo data0=\"x\"/>")));
  ASSERT_EQ(b->Cmd("notify showballoon d0=title d1=" + Pct("the text")), 0);
  std::string line;
  ASSERT_TRUE(c->Expect("ncb ", &line));
  EXPECT_EQ(line, "ncb title the%20text");
  ASSERT_EQ(b->Cmd("notify changemasterpasswordack d0=done"), 0);
  ASSERT_TRUE(c->Expect("ncb ", &line));
  EXPECT_EQ(line, "ncb changemasterpasswordack done");
  EXPECT_EQ(c->Cmd("notify stopcallback"), 0);
  ASSERT_EQ(b->Cmd("notify showballoon d0=again d1=x"), 0);
  Settle();
  EXPECT_EQ(c->Count("ncb again"), 0u);
  EXPECT_EQ(c->Count("raw"), 0u);
}

TEST_F(BusProcesses, AForeignProgramsRawTextIsDelivered) {
  auto a = Join("a"), b = Join("b");
  ASSERT_EQ(b->Cmd("rawcb on"), 0);
  std::string bName = OwnName(*b);
  std::vector<std::string> out = RunForeign({"send", bName, "<login data0=\"x&amp;y\" data1=\"pw\"/>"});
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], "sent 1");
  std::string line;
  ASSERT_TRUE(b->Expect("cb login", &line));
  EXPECT_EQ(line, "cb login d0=x&y d1=pw d2= d3= d4=");
  RunForeign({"send", bName, "not xml at all"});
  EXPECT_TRUE(b->Expect(RawLine("not xml at all")));
  // The largest message that fits: 4,095 units and the zero, 8,192 bytes.
  std::string big = "<x data0=\"" + std::string(4082, 'q') + "\"/>";
  RunForeign({"send", bName, big});
  EXPECT_TRUE(b->Expect("raw 8192 "));
  RunForeign({"send", OwnName(*a), "<login/>"});  // neither data0 nor data1: ignored
  Settle();
  EXPECT_EQ(a->Count("cb login"), 0u);
  ASSERT_EQ(a->Cmd("notify logout"), 0);  // "<login/>" did not become a's last action
  EXPECT_TRUE(b->Expect("cb logout"));
}

// A program that speaks the wire format without the library: the raw callback's reply comes
// back on its connection, and a message one unit over the limit ends the connection unread.
TEST_F(BusProcesses, AForeignProgramReadsTheRawReplyAndAnOversizedMessageIsRefused) {
  auto b = Join("b");
  ASSERT_EQ(b->Cmd("rawcb on"), 0);
  ASSERT_EQ(b->Cmd("rawreply pong"), 0);
  const std::string bName = OwnName(*b);
  std::vector<std::string> out = RunForeign({"ask", bName, "<ping/>"});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], "reply pong");
  EXPECT_TRUE(b->Expect(RawLine("<ping/>")));
  out = RunForeign({"big", bName, "8192"});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "sent 8192");
  EXPECT_EQ(out[1], "reply pong");
  out = RunForeign({"big", bName, "8194"});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], "sent 8194");
  EXPECT_EQ(out[1], "closed");
  EXPECT_EQ(b->Count("raw 8194"), 0u);
}

// The table's key is made by its first participant only, so a login stored before a process
// joined is still readable to it.
TEST_F(BusProcesses, AParticipantThatJoinsAfterALoginStillReadsIt) {
  auto a = Join("a");
  ASSERT_EQ(a->Cmd("notify login d0=ann d1=" + Pct("s3cret pw")), 0);
  auto late = Join("late");
  EXPECT_EQ(late->Cmd("notify logincheck"), 0);
  std::string line;
  ASSERT_TRUE(late->Expect("cb login", &line));
  EXPECT_EQ(line, "cb login d0=ann d1=s3cret%20pw d2= d3= d4=");
}

TEST_F(BusProcesses, TheServiceServesTheConsoleSessionsTable) {
  zl::test::TempDir serviceDir;  // the service's endpoint folder, removed with the test
  const std::string dir = serviceDir.path();
  auto setup = [&](Participant& p) {
    EXPECT_EQ(p.Cmd("console 3"), 0);
    EXPECT_EQ(p.Cmd("session 3"), 0);  // the console session's own participants
    EXPECT_EQ(p.Cmd("servicedir " + dir), 0);
  };
  Participant s(mutex_, data_);
  setup(s);
  ASSERT_EQ(s.Cmd("clock 1000"), 0);
  EXPECT_EQ(s.Cmd("system off"), 0);
  EXPECT_EQ(s.Cmd("sinit"), 2);
  EXPECT_EQ(s.Cmd("system on"), 0);
  ASSERT_EQ(s.Cmd("sinit"), 0);
  EXPECT_EQ(s.Cmd("sinit"), 1);
  Participant a(mutex_, data_), b(mutex_, data_);
  setup(a);
  setup(b);
  ASSERT_EQ(a.Cmd("init a"), 0);
  ASSERT_EQ(b.Cmd("init b"), 0);
  EXPECT_EQ(a.Cmd("count"), 2);
  EXPECT_EQ(s.Cmd("count"), 0) << "the service answers for session 0";
  EXPECT_EQ(RunForeign({"dump", data_})[0], "notable") << "no local table while the service runs";
  ASSERT_EQ(a.Cmd("notify login d0=ann d1=pw"), 0);
  std::string line;
  ASSERT_TRUE(s.Expect("cb login", &line));
  EXPECT_EQ(line, "cb login d0=ann d1=pw d2= d3= d4=");
  ASSERT_TRUE(b.Expect("cb login"));
  ASSERT_EQ(s.Cmd("clock 1002"), 0);  // past the echo guard of the login it received
  ASSERT_EQ(s.Cmd("notify logincheck"), 0);
  ASSERT_TRUE(s.Expect("cb login", &line));
  EXPECT_EQ(line, "cb login d0=ann d1=pw d2= d3= d4=");
  ASSERT_EQ(s.Cmd("clock 1004"), 0);
  ASSERT_EQ(s.Cmd("notify logout"), 0);
  EXPECT_TRUE(a.Expect("cb logout"));
  EXPECT_TRUE(b.Expect("cb logout"));
  EXPECT_EQ(s.Cmd("console 4294967295"), 0);
  EXPECT_EQ(s.Cmd("notify openvault"), 21);
  EXPECT_EQ(s.Cmd("console 77"), 0);
  EXPECT_EQ(s.Cmd("notify openvault"), 22);
  EXPECT_EQ(s.Cmd("suninit"), 0);
  EXPECT_EQ(s.Cmd("system off"), 0);
  EXPECT_EQ(s.Cmd("suninit"), 8);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// The service's table of the console session holds that session's last login: a client of
// another session (a user switched away, or a remote one) must not join it, whoever is at the
// console; it keeps to a table of its own session.
TEST_F(BusProcesses, OnlyAClientOfTheConsoleSessionJoinsTheServicesTable) {
  zl::test::TempDir serviceDir;
  const std::string dir = serviceDir.path();
  Participant s(mutex_, data_);
  ASSERT_EQ(s.Cmd("console 3"), 0);
  ASSERT_EQ(s.Cmd("servicedir " + dir), 0);
  ASSERT_EQ(s.Cmd("system on"), 0);
  ASSERT_EQ(s.Cmd("sinit"), 0);
  ASSERT_EQ(s.Cmd("notify login d0=ann d1=pw"), 0);
  struct Case {
    const char* what;
    const char* console;
    const char* session;
    bool joins;
  };
  const Case cases[] = {
      {"a client of the console session", "3", "3", true},
      {"a client of another session", "3", "4", false},
      {"a client of session 0 while another is the console", "3", "0", false},
      {"no console session", "4294967295", "3", false},
  };
  for (const Case& c : cases) {
    Participant p(mutex_, data_);
    ASSERT_EQ(p.Cmd(std::string("console ") + c.console), 0) << c.what;
    ASSERT_EQ(p.Cmd(std::string("session ") + c.session), 0) << c.what;
    ASSERT_EQ(p.Cmd("servicedir " + dir), 0) << c.what;
    ASSERT_EQ(p.Cmd("init c"), 0) << c.what;
    std::string info;
    ASSERT_EQ(p.Cmd("info", &info), 0) << c.what;
    EXPECT_EQ(info.find(" ann ") != std::string::npos, c.joins) << c.what << ": " << info;
    EXPECT_EQ(p.Cmd("uninit"), 0) << c.what;
    EXPECT_EQ(p.Cmd("exit"), 0) << c.what;
  }
  EXPECT_EQ(s.Cmd("suninit"), 0);
}

// zlctl loads the shipped library by file name and joins through its exports.
TEST_F(BusProcesses, TheCommandLineParticipantWorksThroughTheSharedLibrary) {
  auto a = Join("a");
  auto zlctl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"bus", "--mutex", mutex_, "--data", data_});
    zl::test::ChildProcess p;
    EXPECT_TRUE(p.Start(zl::test::ProgramPath("zlctl"), args));
    EXPECT_EQ(p.Wait(kWaitMs), 0);
    std::vector<std::string> lines = p.AllLines();
    return lines.empty() ? std::string() : lines[0];
  };
  zl::test::ChildProcess watch;
  ASSERT_TRUE(watch.Start(zl::test::ProgramPath("zlctl"),
                          {"bus", "--mutex", mutex_, "--data", data_, "--name", "watcher", "listen"}));
  std::string line;
  ASSERT_TRUE(watch.WaitFor("listening", &line, kWaitMs));
  EXPECT_EQ(line, "listening as watcher (2 participants)");
  ASSERT_EQ(a->Cmd("notify login d0=ann d1=pw"), 0);
  ASSERT_TRUE(watch.WaitFor("login", &line, kWaitMs));
  EXPECT_EQ(line, "login data0=ann data1=(hidden, 2 bytes) data2= data3= data4=");
  EXPECT_EQ(zlctl({"count"}), "3 participants (this tool included)");
  EXPECT_EQ(zlctl({"notify-client", "watcher", "<hello/>"}), "notify-client watcher: code 0");
  EXPECT_TRUE(watch.WaitFor("raw (18 bytes) <hello/>", nullptr, kWaitMs));
  EXPECT_EQ(zlctl({"notify", "openvault"}), "notify openvault: code 0");
  EXPECT_TRUE(a->Expect("cb openvault"));
  EXPECT_EQ(zlctl({"info"}), "code 0 user ann password stored encrypted, 24 characters");
  EXPECT_EQ(watch.Wait(kWaitMs), 0);
  EXPECT_EQ(a->Cmd("count"), 1);
}

// ---- the order of one sender's messages ---------------------------------------------------------

// Waits until |p| has printed |n| lines starting with |prefix| (what has not come by then will
// not: the sender has finished).
bool AwaitCount(Participant& p, const std::string& prefix, size_t n) {
  for (int i = 0; i < 3000 && p.Count(prefix) < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return p.Count(prefix) >= n;
}

// A receiver that opens the vault on a login and locks it on a logout must see one sender's
// logins and logouts in the order they were sent: a swapped pair leaves it open after the user
// signed out.
TEST_F(BusProcesses, OneSendersLoginsAndLogoutsArriveInTheOrderSent) {
  constexpr int kPairs = 2000;
  auto receiver = Join("receiver"), sender = Join("sender");
  std::string line;
  ASSERT_TRUE(sender->child.WriteLine("pairs " + std::to_string(kPairs)));
  ASSERT_TRUE(sender->Expect("rc pairs ", &line, 300000));
  EXPECT_EQ(line, "rc pairs 0");
  ASSERT_TRUE(AwaitCount(*receiver, "cb logout", kPairs));
  int pairs = 0, misordered = 0;
  bool open = false;  // the vault, as the receiver's session keeps it
  std::string firstFault;
  for (const std::string& l : receiver->child.AllLines()) {
    bool login = l.rfind("cb login ", 0) == 0, logout = l == "cb logout";
    if (!login && !logout) continue;
    bool inOrder = login ? !open && l.find(" d0=u" + std::to_string(pairs) + " ") != std::string::npos : open;
    if (!inOrder && misordered++ == 0) firstFault = "pair " + std::to_string(pairs) + ": " + l;
    if (login) open = true;
    if (logout) open = false, ++pairs;
  }
  EXPECT_EQ(pairs, kPairs);
  EXPECT_EQ(misordered, 0) << "first out of order: " << firstFault;
  EXPECT_FALSE(open) << "the receiver ended with the vault open";
}

// Several threads of one sender: each thread's messages keep its order.
TEST_F(BusProcesses, EachThreadOfOneSenderKeepsItsOrder) {
  constexpr int kThreads = 4, kEach = 500;
  auto receiver = Join("receiver"), sender = Join("sender");
  ASSERT_EQ(receiver->Cmd("rawcb on"), 0);
  std::string line;
  ASSERT_TRUE(sender->child.WriteLine("burst " + std::to_string(kThreads) + " " + std::to_string(kEach) + " t"));
  ASSERT_TRUE(sender->Expect("rc burst ", &line, 300000));
  EXPECT_EQ(line, "rc burst 0");
  ASSERT_TRUE(AwaitCount(*receiver, "raw ", kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  int misordered = 0;
  for (const std::string& l : receiver->child.AllLines()) {
    size_t at = l.find("t-");
    if (l.rfind("raw ", 0) != 0 || at == std::string::npos) continue;
    int thread = std::atoi(l.c_str() + at + 2);
    int index = std::atoi(l.c_str() + l.find('-', at + 2) + 1);
    ASSERT_TRUE(thread >= 0 && thread < kThreads) << l;
    if (index != next[thread]) ++misordered;
    next[thread] = index + 1;
  }
  EXPECT_EQ(misordered, 0);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach) << "thread " << t;
}

TEST_F(BusProcesses, StartupCallbackReportsOnce) {
  Participant a(mutex_, data_);
  ASSERT_EQ(a.Cmd("initcb a"), 0);
  std::string line;
  ASSERT_TRUE(a.Expect("startup ", &line));
  EXPECT_EQ(line, "startup 0 1");
  EXPECT_EQ(a.Cmd("uninit"), 0);
  EXPECT_EQ(a.Cmd("initcb a"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(3300));  // past the failure timer
  EXPECT_EQ(a.Count("startup"), 1u);
}

}  // namespace
}  // namespace zl::bus::test
