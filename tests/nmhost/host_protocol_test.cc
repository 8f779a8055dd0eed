// The native-messaging host as a browser meets it: a real zlhost process (natively, or
// zlhost.exe under Wine) on the other end of its standard input and output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host_client.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "zlxpcom.h"

namespace zl::test {
namespace {

using zlhost::Json;

const std::string kKey = std::string(64, 'a').replace(0, 2, "1f");

std::string Text(const Json& v) {
  std::string out;
  zlhost::AppendJson(&out, v);
  return out;
}

// What the export answers in this process, as the JSON result the host must pass through.
std::string Direct(char* s) {
  if (!s) return "null";
  std::string out = Quote(s);
  zl_free(s);
  return out;
}

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

class NmHost : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.StartAsFirefox(dir_)); }
  void TearDown() override { EXPECT_EQ(host_.Finish(), 0); }
  // The host still answers an ordinary call correctly (the stream is in step).
  void ExpectInStep(int id) {
    EXPECT_EQ(Text(host_.Result(id, "zl_xCryptoSHA256", "[\"abc\"]")),
              "\"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\"");  // FIPS 180-2 B.1
  }
  TempDir dir_;
  HostClient host_;
};

// Every result is the export's own, failure values included, and typed as the export types it.
TEST_F(NmHost, CallsPassTheExportsResultsThrough) {
  struct Case {
    const char* call;
    std::string args;
    std::string expected;
  } cases[] = {
      {"zl_encrypt", "[" + Quote(kKey) + ",\"vault value\"]", Direct(zl_encrypt(kKey.c_str(), "vault value"))},
      {"zl_encrypt", "[\"00ff\",\"x\"]", "null"},  // a short key: NULL
      {"zl_decrypt", "[" + Quote(kKey) + ",\"not ecb text\"]", "\"\""},
      {"zl_decryptcbc", "[" + Quote(kKey) + ",\"no bang\"]", "\"\""},
      {"zl_iscbcencrypted", "[\"!abc\"]", "true"},
      {"zl_iscbcencrypted", "[\"abc\"]", "false"},
      {"zl_iscbcencrypted", "[null]", "true"},  // NULL counts as the empty text
      {"zl_xCryptoHash", "[null]", "null"},
      {"zl_xCryptoSHA256", "[\"\"]", "\"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855\""},
      {"zl_xCryptoBin2Hex", "[\"p\\u00e4ss\"]", Direct(zl_xCryptoBin2Hex("p\xc3\xa4ss"))},
      {"zl_pbkdf2", "[\"cGFzc3dvcmQ=\",\"c2FsdA==\",1,0]",
       "\"120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b\""},  // RFC 7914 11 / c=1
      {"zl_pbkdf2", "[\"cGFzc3dvcmQ=\",\"c2FsdA==\",-1,0]", "\"\""},
      {"zl_getappdatapath", "[]", "\"\""},
      {"zl_zlvt_supported", "[]", "false"},
      {"zl_zlvt_setup_if", "[]", "null"},
      {"zl_NamedPipeNumClients", "[]", "-1"},  // not on the bus yet
  };
  int id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + c.args);
    EXPECT_EQ(Text(host_.Result(id++, c.call, c.args)), c.expected);
  }
  // A CBC text made by the host opens in this process, and the other way round.
  Json sealed = host_.Result(id++, "zl_encryptcbc", "[" + Quote(kKey) + ",\"p\\u00e4ssw\\u00f6rd \\u03c9\"]");
  ASSERT_EQ(sealed.type, Json::Type::String);
  EXPECT_EQ(Direct(zl_decryptcbc(kKey.c_str(), sealed.text.c_str())), "\"p\xc3\xa4ssw\xc3\xb6rd \xcf\x89\"");
  char* mine = zl_encryptcbc(kKey.c_str(), "from the test");
  EXPECT_EQ(Text(host_.Result(id++, "zl_decryptcbc", "[" + Quote(kKey) + "," + Quote(mine) + "]")), "\"from the test\"");
  zl_free(mine);
}

// Malformed requests inside a well-framed stream: one error reply each, and the next request is
// answered as usual.
TEST_F(NmHost, HostileRequestsGetAnErrorAndTheStreamStaysInStep) {
  struct Case {
    const char* name;
    std::string body;
    const char* code;
    const char* id;  // the reply's id as JSON
  } cases[] = {
      {"length 0", "", "bad_json", "null"},
      {"invalid UTF-8", "{\"id\":1,\"call\":\"zl_encrypt\",\"args\":[\"\xff\"]}", "bad_utf8", "null"},
      {"overlong UTF-8", "{\"id\":1,\"call\":\"\xc0\xaf\"}", "bad_utf8", "null"},
      {"UTF-8 surrogate", "{\"id\":1,\"call\":\"\xed\xa0\x80\"}", "bad_utf8", "null"},
      {"invalid JSON", "{\"id\":1,\"call\":", "bad_json", "null"},
      {"trailing garbage", "{\"id\":1,\"call\":\"zl_free\"} x", "bad_json", "null"},
      {"lone surrogate escape", "{\"id\":1,\"call\":\"zl_xCryptoSHA256\",\"args\":[\"\\ud800\"]}", "bad_json", "null"},
      {"nesting too deep", std::string(200, '[') + std::string(200, ']'), "bad_json", "null"},
      {"not an object", "[1,2]", "bad_request", "null"},
      {"no id", "{\"call\":\"zl_xCryptoSHA256\",\"args\":[\"a\"]}", "bad_request", "null"},
      {"fractional id", "{\"id\":1.5,\"call\":\"zl_xCryptoSHA256\",\"args\":[\"a\"]}", "bad_request", "null"},
      {"object id", "{\"id\":{},\"call\":\"zl_xCryptoSHA256\",\"args\":[\"a\"]}", "bad_request", "null"},
      {"call not a string", "{\"id\":3,\"call\":7}", "bad_request", "3"},
      {"args not an array", "{\"id\":4,\"call\":\"zl_xCryptoSHA256\",\"args\":\"a\"}", "bad_request", "4"},
      {"unknown call", "{\"id\":5,\"call\":\"zl_format_disk\",\"args\":[]}", "unknown_call", "5"},
      {"zl_free is the host's", "{\"id\":6,\"call\":\"zl_free\",\"args\":[null]}", "unknown_call", "6"},
      {"too few arguments", "{\"id\":7,\"call\":\"zl_encrypt\",\"args\":[\"k\"]}", "bad_args", "7"},
      {"too many arguments", "{\"id\":8,\"call\":\"zl_iscbcencrypted\",\"args\":[\"a\",\"b\"]}", "bad_args", "8"},
      {"number for a string", "{\"id\":9,\"call\":\"zl_xCryptoSHA256\",\"args\":[5]}", "bad_args", "9"},
      {"string for an integer", "{\"id\":10,\"call\":\"zl_pbkdf2\",\"args\":[\"a\",\"b\",\"1\",0]}", "bad_args", "10"},
      {"integer past 32 bits", "{\"id\":11,\"call\":\"zl_pbkdf2\",\"args\":[\"a\",\"b\",2147483648,0]}", "bad_args", "11"},
      {"fraction for an integer", "{\"id\":12,\"call\":\"zl_pbkdf2\",\"args\":[\"a\",\"b\",1.5,0]}", "bad_args", "12"},
      {"NUL inside a string", "{\"id\":13,\"call\":\"zl_xCryptoSHA256\",\"args\":[\"a\\u0000b\"]}", "bad_args", "13"},
      {"string id", "{\"id\":\"x\",\"call\":\"nope\"}", "unknown_call", "\"x\""},
      {"batch of a worker call", "{\"id\":14,\"call\":\"batch\",\"args\":[\"zl_pbkdf2\",[]]}", "bad_args", "14"},
      {"batch item of the wrong shape", "{\"id\":15,\"call\":\"batch\",\"args\":[\"zl_iscbcencrypted\",[[\"a\"],[1]]]}",
       "bad_args", "15"},
      {"batch of an unknown call", "{\"id\":16,\"call\":\"batch\",\"args\":[\"zl_nope\",[]]}", "unknown_call", "16"},
      {"queue reading is the host's", "{\"id\":17,\"call\":\"zl_get_javascript_message\",\"args\":[]}", "not_served", "17"},
      {"bus.notify without text", "{\"id\":18,\"call\":\"bus.notify\",\"args\":[]}", "bad_args", "18"},
      {"id string past 256 bytes", "{\"id\":\"" + std::string(257, 'i') + "\",\"call\":\"zl_free\"}", "bad_request", "null"},
      {"id number past 16 digits", "{\"id\":12345678901234567,\"call\":\"zl_free\"}", "bad_request", "null"},
      {"more values than the parser keeps", "{\"id\":19,\"x\":[" + Repeat("0,", 250000) + "0]}", "bad_json", "null"},
      {"batch past 100,000 calls",
       "{\"id\":20,\"call\":\"batch\",\"args\":[\"zl_iscbcencrypted\",[" + Repeat("[null],", 100000) + "[null]]]}",
       "bad_args", "20"},
  };
  int next = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(host_.Send(c.body));
    Json reply;
    ASSERT_TRUE(host_.Receive(&reply));
    EXPECT_EQ(HostClient::ErrorCode(reply), c.code) << Text(reply);
    ASSERT_TRUE(reply.Find("id"));
    EXPECT_EQ(Text(*reply.Find("id")), c.id);
    EXPECT_FALSE(reply.Find("result"));
    ExpectInStep(next++);
  }
}

// The request cap: a request of exactly the cap is served, one byte more is read through,
// dropped and refused, and the next request is answered.
TEST_F(NmHost, RequestsOverTheCapAreDroppedAndTheStreamStaysInStep) {
  const size_t cap = 8u * 1024 * 1024;
  const std::string head = "{\"id\":2,\"call\":\"zl_xCryptoSHA256\",\"args\":[\"", tail = "\"]}";
  auto request = [&](size_t total) { return head + std::string(total - head.size() - tail.size(), 'z') + tail; };
  std::string atCap = request(cap);
  ASSERT_TRUE(host_.Send(atCap));
  Json reply;
  ASSERT_TRUE(host_.Receive(&reply));
  std::string payload(cap - head.size() - tail.size(), 'z');
  ASSERT_TRUE(reply.Find("result")) << Text(reply);
  EXPECT_EQ(Text(*reply.Find("result")), Direct(zl_xCryptoSHA256(payload.c_str())));

  ASSERT_TRUE(host_.Send(request(cap + 1)));
  ASSERT_TRUE(host_.Receive(&reply));
  EXPECT_EQ(HostClient::ErrorCode(reply), "request_too_large");
  EXPECT_EQ(Text(*reply.Find("id")), "null");
  ExpectInStep(3);
}

// A reply of exactly 1 MiB goes out whole; a longer one is refused with an error, never cut.
TEST_F(NmHost, RepliesOverOneMiBAreRefusedNotCut) {
  // {"id":1,"result":"<hex>"} is 20 bytes around the hex, two hex digits per byte.
  const size_t fits = (1024u * 1024 - 20) / 2;
  uint32_t length = 0;
  Json reply;
  ASSERT_TRUE(host_.Send("{\"id\":1,\"call\":\"zl_xCryptoBin2Hex\",\"args\":[\"" + std::string(fits, 'q') + "\"]}"));
  ASSERT_TRUE(host_.Receive(&reply, &length));
  EXPECT_EQ(length, 1024u * 1024);
  ASSERT_TRUE(reply.Find("result"));
  std::string hex;
  for (size_t i = 0; i < fits; ++i) hex += "71";  // 'q'
  EXPECT_TRUE(reply.Find("result")->text == hex) << "the reply was changed";

  ASSERT_TRUE(host_.Send("{\"id\":2,\"call\":\"zl_xCryptoBin2Hex\",\"args\":[\"" + std::string(fits + 1, 'q') + "\"]}"));
  ASSERT_TRUE(host_.Receive(&reply, &length));
  EXPECT_EQ(HostClient::ErrorCode(reply), "reply_too_large");
  EXPECT_EQ(Text(*reply.Find("id")), "2");
  EXPECT_LT(length, 200u);

  // The same for a batch whose results together pass the limit.
  std::string items;
  for (int i = 0; i < 3; ++i) items += std::string(i ? "," : "") + "[\"" + std::string(200000, 'q') + "\"]";
  ASSERT_TRUE(host_.Send("{\"id\":3,\"call\":\"batch\",\"args\":[\"zl_xCryptoBin2Hex\",[" + items + "]]}"));
  ASSERT_TRUE(host_.Receive(&reply));
  EXPECT_EQ(HostClient::ErrorCode(reply), "reply_too_large");
  ExpectInStep(4);
}

// A batch answers as the single calls would, in order, in one reply.
TEST_F(NmHost, BatchDecryptsAVaultInOneMessage) {
  std::vector<std::string> values, sealed;
  std::string items;
  for (int i = 0; i < 10000; ++i) {
    values.push_back("value " + std::to_string(i) + " \xc3\xa4");
    char* s = zl_encryptcbc(kKey.c_str(), values.back().c_str());
    sealed.push_back(s);
    zl_free(s);
    items += std::string(i ? "," : "") + "[" + Quote(kKey) + "," + Quote(sealed.back()) + "]";
  }
  items += ",[" + Quote(kKey) + ",\"!broken|\"]";  // the export's own failure value, in place
  Json result = host_.Result(1, "batch", "[\"zl_decryptcbc\",[" + items + "]]");
  ASSERT_EQ(result.type, Json::Type::Array);
  ASSERT_EQ(result.items.size(), 10001u);
  for (int i = 0; i < 10000; ++i) ASSERT_EQ(result.items[i].text, values[i]) << i;
  EXPECT_EQ(Text(result.items[10000]), "\"\"");
}

// A batch's reply holds what the single calls answer, whatever the result's type and however
// the text must be escaped; a result that cannot travel fails the batch with the item's index.
TEST_F(NmHost, BatchResultsAreTheSingleCallsResults) {
  struct Case {
    const char* call;
    std::vector<std::string> items;  // each item's argument array
  } cases[] = {
      {"zl_iscbcencrypted", {"[\"!abc\"]", "[\"abc\"]", "[null]"}},
      // Quote, line feed, backslash, a control byte, DEL; a NULL result; a plain one.
      {"zl_xCryptoHex2Bin", {"[\"220a5c017f\"]", "[null]", "[\"41\"]", "[\"c3a4\"]"}},
      {"zl_NamedPipeNumClients", {"[]", "[]"}},
      {"zl_xCryptoSHA256", {}},
  };
  int id = 1;
  for (const auto& c : cases) {
    std::string items, expected = "[";
    for (size_t i = 0; i < c.items.size(); ++i) {
      items += (i ? "," : "") + c.items[i];
      expected += (i ? "," : "") + Text(host_.Result(id++, c.call, c.items[i]));
    }
    expected += "]";
    SCOPED_TRACE(std::string(c.call) + " " + items);
    EXPECT_EQ(Text(host_.Result(id++, "batch", std::string("[\"") + c.call + "\",[" + items + "]]")), expected);
  }
  Json reply = host_.Call(id, "batch", "[\"zl_xCryptoHex2Bin\",[[\"41\"],[\"ff\"],[\"42\"]]]");
  EXPECT_EQ(HostClient::ErrorCode(reply), "result_not_utf8");
  ASSERT_TRUE(reply.Find("error") && reply.Find("error")->Find("message"));
  EXPECT_EQ(reply.Find("error")->Find("message")->text.rfind("batch item 1: ", 0), 0u);
  EXPECT_FALSE(reply.Find("result"));
  ExpectInStep(id + 1);
}

// 10,000 requests leave the host's private memory within 2 MiB of what it held after the first.
TEST_F(NmHost, BurstOfTenThousandRequestsKeepsMemoryFlat) {
  ExpectInStep(1);
  Json before = host_.Result(2, "host.memory", "[]");
  ASSERT_EQ(before.type, Json::Type::Number);
  long long first = std::stoll(before.text);
  ASSERT_GT(first, 0);
  // Pipelined in rounds, as a busy extension would send them.
  int id = 10;
  for (int round = 0; round < 20; ++round) {
    std::string burst;
    for (int i = 0; i < 500; ++i)
      burst += Frame("{\"id\":" + std::to_string(id + i) + ",\"call\":\"zl_encryptcbc\",\"args\":[" + Quote(kKey) +
                     ",\"" + std::string(64, 'v') + "\"]}");
    ASSERT_TRUE(host_.SendRaw(burst));
    for (int i = 0; i < 500; ++i) {
      Json reply;
      ASSERT_TRUE(host_.Receive(&reply));
      ASSERT_EQ(Text(*reply.Find("id")), std::to_string(id + i));
      ASSERT_EQ(reply.Find("result")->text[0], '!');
    }
    id += 500;
  }
  Json after = host_.Result(3, "host.memory", "[]");
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer keeps freed blocks in quarantine: the host's footprint says nothing
  // about what it holds there. The requests above still ran and were answered.
  GTEST_SKIP() << "memory is not measured under the address sanitizer";
#endif
  EXPECT_LT(std::stoll(after.text) - first, 2 * 1024 * 1024) << "after the first: " << first << ", after 10,000: " << after.text;
}

// Worker calls and inline calls in flight together: every reply carries its request's id and
// its own result, whatever the order.
TEST_F(NmHost, ConcurrentCallsAreTiedToTheirIds) {
  std::string burst;
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 40; ++i) {
    std::string id = std::to_string(100 + i);
    if (i % 4 == 0) {
      burst += Frame("{\"id\":" + id + ",\"call\":\"zl_pbkdf2\",\"args\":[\"cGFzc3dvcmQ=\",\"c2FsdA==\"," +
                     std::to_string(2000 + i) + ",0]}");
      expected[id] = Direct(zl_pbkdf2("cGFzc3dvcmQ=", "c2FsdA==", 2000 + i, 0));
    } else {
      std::string text = "text " + id;
      burst += Frame("{\"id\":" + id + ",\"call\":\"zl_xCryptoSHA256\",\"args\":[" + Quote(text) + "]}");
      expected[id] = Direct(zl_xCryptoSHA256(text.c_str()));
    }
  }
  ASSERT_TRUE(host_.SendRaw(burst));
  std::set<std::string> seen;
  for (size_t i = 0; i < expected.size(); ++i) {
    Json reply;
    ASSERT_TRUE(host_.Receive(&reply));
    std::string id = Text(*reply.Find("id"));
    ASSERT_TRUE(reply.Find("result")) << Text(reply);
    EXPECT_EQ(Text(*reply.Find("result")), expected[id]) << id;
    EXPECT_TRUE(seen.insert(id).second) << "answered twice: " << id;
  }
}

// Broken framing ends the stream: the host exits 0 without a crash, a hang or a reply.
TEST(NmHostFraming, BrokenFramingEndsTheHostCleanly) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"nothing at all", ""},
      {"a truncated length", std::string("\x05\x00", 2)},
      {"a length beyond the data", Frame(std::string(100, 'x')).substr(0, 40)},
      {"a length of 4 GiB less one", std::string("\xff\xff\xff\xff", 4) + std::string(70000, 'x')},
      {"a length past the cap", std::string("\x01\x00\x80\x00", 4) + "{\"id\":1}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    HostClient host;
    ASSERT_TRUE(host.StartAsFirefox(dir));
    ASSERT_TRUE(host.SendRaw(c.bytes));
    EXPECT_EQ(host.Finish(), 0);
    EXPECT_TRUE(host.OutputEnded()) << "the host wrote something";
  }
}

// Only the extensions its manifests list may use the host; anyone else gets one error and the
// host ends.
TEST(NmHostCaller, OnlyListedExtensionsAreServed) {
  TempDir dir;
  const std::string self = ProgramPath("zlhost");
  std::string ours = WriteFirefoxManifest(dir, self, {kFirefoxId});
  TempDir other;
  std::string notOurs = WriteFirefoxManifest(other, dir.Join("elsewhere"), {"evil@example.org"});
  TempDir third;
  std::string otherName = WriteFirefoxManifest(third, self, {"evil@example.org"}, "org.example.other");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool served;
  } cases[] = {
      {"Firefox, listed id", {ours, kFirefoxId}, true},
      {"Firefox, another id", {ours, "evil@example.org"}, false},
      {"Firefox, a manifest naming another program", {notOurs, "evil@example.org"}, false},
      {"Firefox, a manifest of another host", {otherName, "evil@example.org"}, false},
      {"Firefox, no manifest", {dir.Join("missing.json"), kFirefoxId}, false},
      {"Chromium, an id no manifest lists", {"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}, false},
      {"Chromium, not an id", {"chrome-extension://../"}, false},
      {"no caller", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostClient host;
    ASSERT_TRUE(host.Start(c.args));
    if (c.served) {
      EXPECT_EQ(Text(host.Result(1, "zl_iscbcencrypted", "[\"!\"]")), "true");
      EXPECT_EQ(host.Finish(), 0);
    } else {
      Json reply;
      ASSERT_TRUE(host.Receive(&reply));
      EXPECT_EQ(HostClient::ErrorCode(reply), "forbidden");
      EXPECT_EQ(Text(*reply.Find("id")), "null");
      host.Send("{\"id\":1,\"call\":\"zl_iscbcencrypted\",\"args\":[\"!\"]}");
      EXPECT_EQ(host.Finish(), 3);
      EXPECT_TRUE(host.OutputEnded()) << "a refused caller got more than one message";
    }
  }
}

// zlctl as the desktop application: the component's bus and the desktop's name.
std::vector<std::string> Desktop(std::vector<std::string> command) {
  std::vector<std::string> args = {"bus", "--mutex", "ZEPHLOCK_ASO_MUTEX", "--data", "ZEPHLOCK_ASO_SHARED_DATA",
                                   "--name", "zephlock"};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

// The number of participants zlctl counts (itself included), or -1.
int CountParticipants() {
  ChildProcess count;
  std::string line;
  if (!count.Start(ProgramPath("zlctl"), Desktop({"count"})) || !count.WaitFor("", &line, kHostWait)) return -1;
  count.Wait(kHostWait);
  return std::atoi(line.c_str());
}

// The host joins the bus for the extension beside a desktop participant (zlctl), hands on what
// arrives for it, carries the extension's notification out, and leaves the bus when its input
// ends.
TEST(NmHostBus, JoinsRelaysAndLeavesWhenInputEnds) {
  ChildProcess desktop;
  std::string line;
  ASSERT_TRUE(desktop.Start(ProgramPath("zlctl"), Desktop({"listen"})));
  ASSERT_TRUE(desktop.WaitFor("listening as", &line, kHostWait));

  TempDir dir;
  HostClient host;
  ASSERT_TRUE(host.StartAsFirefox(dir));
  EXPECT_EQ(Text(host.Result(1, "zl_setusingctypes", "[]")), "null");
  EXPECT_EQ(Text(host.Result(2, "zl_StartNamedPipeServer", "[]")), "true");
  Json event;
  ASSERT_TRUE(host.ReceiveEvent(&event));
  EXPECT_EQ(Text(event), "{\"event\":\"bus\",\"message\":\"<pipeinitdone rc=\\\"0\\\"/>\"}");
  EXPECT_EQ(Text(host.Result(3, "zl_NamedPipeNumClients", "[]")), "2");
  EXPECT_EQ(Text(host.Result(4, "zl_StartNamedPipeServer", "[]")), "true");  // joined once only

  // The desktop's notification reaches the extension as an event.
  ChildProcess notify;
  ASSERT_TRUE(notify.Start(ProgramPath("zlctl"), Desktop({"notify", "login", "d0=alice", "d1=correct horse"})));
  EXPECT_EQ(notify.Wait(kHostWait), 0);
  ASSERT_TRUE(host.ReceiveEvent(&event));
  ASSERT_TRUE(event.Find("event") && event.Find("message"));
  EXPECT_EQ(event.Find("event")->text, "bus");
  EXPECT_EQ(event.Find("message")->text.rfind("<login", 0), 0u);
  EXPECT_NE(event.Find("message")->text.find("data0=\"alice\""), std::string::npos);

  // The extension's notification reaches the desktop.
  EXPECT_EQ(Text(host.Result(5, "bus.notify", "[\"<showballoon data0=\\\"Vault\\\" data1=\\\"Unlocked\\\"/>\"]")),
            "true");
  bool shown = false;
  while (!shown && desktop.WaitFor("", &line, kHostWait)) shown = line.find("Unlocked") != std::string::npos;
  EXPECT_TRUE(shown);

  EXPECT_EQ(CountParticipants(), 3);  // the desktop, the host, the counting tool
  EXPECT_EQ(host.Finish(), 0);
  EXPECT_EQ(CountParticipants(), 2);
  EXPECT_EQ(desktop.Wait(kHostWait), 0);
}

}  // namespace
}  // namespace zl::test
