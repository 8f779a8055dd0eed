// The fingerprint card store exports against a double of the vendor library that keeps its
// cards in a file and logs every call with its handles: what is stored and read, the size and
// name limits, and that every call opens and closes everything it uses and unloads the library.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "vendor_env.h"
#include "zlxpcom.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace zl::test {
namespace {

// Looks the double up by its file name without loading it. On Linux a successful dlopen adds a
// reference even with RTLD_NOLOAD, so it is given back; GetModuleHandleA adds none.
bool DoubleMapped() {
#if defined(_WIN32)
  return GetModuleHandleA("TrueAPI.dll") != nullptr;
#else
  void* h = dlopen("TrueAPI.so", RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
#endif
}

// Names and values are hex in the store file, so spaces in them cannot split a line. An empty
// value becomes "-" to keep its place: "site" gives 73697465.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out.empty() ? "-" : out;
}

// A UTF-16 value as the store keeps it: little-endian units and the terminating NUL.
std::string Stored(const std::u16string& s) {
  // The low byte of each unit goes first, so u"k" is stored as the four bytes 6b 00 00 00.
  std::string out;
  for (char16_t c : s) out += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  return out + std::string(2, '\0');
}

std::string Base64(const std::string& bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Up to three bytes are packed into 24 bits, and missing ones stay zero. For "a" that is
    // 0x610000, whose top two six-bit groups are 24 and 16, hence "YQ", followed by two '=' signs.
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += digits[n >> 18];
    out += digits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[n & 63] : '=';
  }
  return out;
}

class TrueApi : public ::testing::Test {
 protected:
  // Each test has its own folder, so no cards or log lines carry over. The environment is shared
  // by the process, so a forced answer is also cleared here.
  void SetUp() override {
    store_ = dir_.Join("store.txt");
    log_ = dir_.Join("calls.log");
    SetEnv("ZL_TEST_TRUEAPI_STORE", store_);
    SetEnv("ZL_TEST_TRUEAPI_LOG", log_);
    UnsetEnv("ZL_TEST_TRUEAPI_ANSWERS");
  }
  // Runs after each test and so checks all of them for leaks. The log is read before the folder
  // goes away with the fixture.
  void TearDown() override {
    EXPECT_FALSE(DoubleMapped()) << "the library stays loaded after a call";
    ExpectBalanced();
    UnsetEnv("ZL_TEST_TRUEAPI_STORE");
    UnsetEnv("ZL_TEST_TRUEAPI_LOG");
    UnsetEnv("ZL_TEST_TRUEAPI_ANSWERS");
  }

  std::vector<std::string> Calls() { return ReadLines(log_); }
  // Clear the log only between calls, while the library is unloaded. Cutting it in the middle of a
  // call would leave releases without their opens.
  void ClearLog() { WriteText(log_, ""); }

  // Every handle the library gave out went back to it, every load has its unload, no call
  // received a handle it did not give, and no two calls overlapped.
  void ExpectBalanced() {
    std::map<std::string, int> open;
    int loaded = 0;
    for (const std::string& line : Calls()) {
      EXPECT_EQ(line.find(" bad"), std::string::npos) << line;
      // The handle is the last word of a line. A line without a space, such as "load", gives npos
      // + 1 = 0 and so the whole line, which does no harm as it matches no handle rule below.
      std::string handle = line.substr(line.rfind(' ') + 1);
      auto starts = [&](const char* p) { return line.rfind(p, 0) == 0; };
      if (line == "load") {
        EXPECT_EQ(loaded++, 0) << "loaded twice";
      }
      if (line == "unload") --loaded;
      // Only calls that gave out a handle count as opens: the app and identity lines must go on
      // with a 0, and the card lines must not say "missing".
      if (starts("context ") || starts("TA_GetApp 0") || starts("TA_GetIdentity 0") ||
          ((starts("TA_Id_CreateCard") || starts("TA_Id_GetCard")) && line.find(" missing") == std::string::npos)) {
        ++open[handle];
      }
      if (starts("TA_Free ") || starts("TA_App_Release ") || starts("TA_Id_Release ") || starts("TA_Card_Release ")) {
        // The count must come back to exactly 0. A second release, or one of a handle never given,
        // makes it -1; a handle value that is given out again after its release goes 1, 0, 1, 0
        // and passes.
        EXPECT_EQ(--open[handle], 0) << line;
      }
    }
    EXPECT_EQ(loaded, 0);
    for (const auto& h : open) EXPECT_EQ(h.second, 0) << "handle " << h.first << " never released";
  }

  TempDir dir_;
  std::string store_, log_;
};

TEST_F(TrueApi, StoresAndReadsHashRecords) {
  ASSERT_TRUE(zl_trueapi_store_hash("alice@example.com", "HASH-1"));
  EXPECT_EQ(Take(zl_trueapi_get_hash("alice@example.com")), "HASH-1");
  // Names are matched with their case, so "Alice" does not find the card of "alice".
  EXPECT_EQ(Take(zl_trueapi_get_hash("Alice@example.com")), "");
  EXPECT_EQ(Take(zl_trueapi_get_hash("bob")), "");
  // Storing under a name that exists replaces its hash.
  ASSERT_TRUE(zl_trueapi_store_hash("alice@example.com", "HASH-2"));
  EXPECT_EQ(Take(zl_trueapi_get_hash("alice@example.com")), "HASH-2");

  ClearLog();
  ASSERT_TRUE(zl_trueapi_store_hash("n", "h"));
  std::vector<std::string> calls;
  // The last word is cut off because handle values differ from run to run. "load" and "unload"
  // have no space and stay whole.
  for (std::string line : Calls()) calls.push_back(line.substr(0, line.rfind(' ')));
  EXPECT_EQ(calls, (std::vector<std::string>{"load", "TA_Init empty Zephlock", "context", "TA_SetProperty 101",
                                             "TA_GetApp", "TA_GetIdentity", "TA_App_Release", "TA_Id_CreateCard n",
                                             "TA_Card_SetProperty 103", "TA_Card_SetProperty 104", "TA_Card_Release",
                                             "TA_Id_Release", "TA_Free", "unload"}));
  // The four lines whose last word is a fixed number are compared whole, by their position in the
  // list above.
  EXPECT_EQ(Calls()[1], "TA_Init empty Zephlock 0");
  EXPECT_EQ(Calls()[3], "TA_SetProperty 101 0");
  EXPECT_EQ(Calls()[8], "TA_Card_SetProperty 103 -20");
  EXPECT_EQ(Calls()[9], "TA_Card_SetProperty 104 10");
}

TEST_F(TrueApi, HashCardWhoseNameDiffersGivesNothing) {
  // The card is found under "site", but its property 103 holds "Site". The read compares that
  // property with the name asked for and returns the hash in 104 only when they are equal, as in
  // the second half.
  WriteText(store_,
            Hex("site") + " 103 " + Hex(Stored(u"Site")) + "\n" + Hex("site") + " 104 " + Hex(Stored(u"H")) + "\n");
  EXPECT_EQ(Take(zl_trueapi_get_hash("site")), "");
  WriteText(store_,
            Hex("site") + " 103 " + Hex(Stored(u"site")) + "\n" + Hex("site") + " 104 " + Hex(Stored(u"H")) + "\n");
  EXPECT_EQ(Take(zl_trueapi_get_hash("site")), "H");
}

TEST_F(TrueApi, ReportedSizesOutsideOneTo1023AreMissing) {
  const struct {
    size_t bytes;
    bool read;
  } cases[] = {{0, false}, {1, true}, {1023, true}, {1024, false}, {2048, false}};
  for (const auto& c : cases) {
    // Property 103 is valid in each round, so the size of 104 alone decides. The value is raw
    // bytes without a terminator, and the test checks only whether anything came back.
    WriteText(store_, Hex("k") + " 103 " + Hex(Stored(u"k")) + "\n" + Hex("k") + " 104 " +
                          Hex(std::string(c.bytes, 'A')) + "\n");
    EXPECT_EQ(Take(zl_trueapi_get_hash("k")) != "", c.read) << c.bytes << " bytes";
  }
}

TEST_F(TrueApi, CardNamesOver511BytesAreRefusedWithoutTouchingTheStore) {
  const std::string longest(511, 'n'), tooLong(512, 'n'), wayTooLong(600, 'n');
  EXPECT_TRUE(zl_trueapi_store_hash(longest.c_str(), "h"));
  EXPECT_NE(ReadText(store_).find(Hex(longest) + " 104 "), std::string::npos);
  ClearLog();
  // The copy is taken after the 511-byte name was stored, so the comparison below covers the
  // refused calls alone.
  std::string before = ReadText(store_);
  EXPECT_FALSE(zl_trueapi_store_hash(tooLong.c_str(), "h"));
  EXPECT_FALSE(zl_trueapi_store_hash(wayTooLong.c_str(), "h"));
  EXPECT_EQ(Take(zl_trueapi_get_hash(wayTooLong.c_str())), "");
  EXPECT_EQ(ReadText(store_), before);
  // "Card" occurs in the names of the calls that create, get or use a card, so none of them may
  // appear in the log.
  for (const std::string& line : Calls()) EXPECT_EQ(line.find("Card"), std::string::npos) << line;
}

TEST_F(TrueApi, DefaultLoginRecord) {
  EXPECT_FALSE(zl_trueapi_default_login_exists(""));
  // Without a record the read returns a null pointer, not an empty text.
  EXPECT_EQ(zl_trueapi_get_default_login(), nullptr);
  EXPECT_FALSE(zl_trueapi_delete_default_login());

  ASSERT_TRUE(zl_trueapi_store_default_login("alice", "s3cret p\xc3\xa4ss", "third"));
  // An empty or null name asks whether there is any default login. Other names must equal the
  // stored one in full, so a different case or a mere prefix is refused.
  EXPECT_TRUE(zl_trueapi_default_login_exists(""));
  EXPECT_TRUE(zl_trueapi_default_login_exists(nullptr));
  EXPECT_TRUE(zl_trueapi_default_login_exists("alice"));
  EXPECT_FALSE(zl_trueapi_default_login_exists("Alice"));
  EXPECT_FALSE(zl_trueapi_default_login_exists("alic"));
  // base64 of each text, joined with "|".
  EXPECT_EQ(Take(zl_trueapi_get_default_login()), "YWxpY2U=|czNjcmV0IHDDpHNz|dGhpcmQ=");
  // The login is an ordinary card in the same store, under the fixed name "defaultlogin".
  EXPECT_NE(ReadText(store_).find(Hex("defaultlogin")), std::string::npos);

  EXPECT_TRUE(zl_trueapi_delete_default_login());
  EXPECT_FALSE(zl_trueapi_default_login_exists(""));
  EXPECT_FALSE(zl_trueapi_delete_default_login());
  EXPECT_EQ(zl_trueapi_get_default_login(), nullptr);
}

TEST_F(TrueApi, DefaultLoginWithAMissingPropertyIsNotRead) {
  // The card has properties 103 and 104 but lacks 102. The read needs all three and gives null,
  // while the existence check still finds the first text in 103.
  WriteText(store_, Hex("defaultlogin") + " 103 " + Hex(Stored(u"a")) + "\n" + Hex("defaultlogin") + " 104 " +
                        Hex(Stored(u"b")) + "\n");
  EXPECT_EQ(zl_trueapi_get_default_login(), nullptr);
  EXPECT_TRUE(zl_trueapi_default_login_exists("a"));
}

TEST_F(TrueApi, DefaultLoginTheReadCannotReturnWholeIsRefusedAndNothingStored) {
  // The first two texts are read after a size query that allows 1023 bytes (510 units and the
  // NUL); the third fills the 2048-byte buffer (1023 units and the NUL).
  const struct {
    // Lengths are in UTF-16 units. 510 units and the NUL take 1022 bytes and pass, 511 take 1024
    // and fail; for the third text 1023 units take 2048 bytes and 1024 take 2050.
    size_t first, second, third;
    bool stored;
  } cases[] = {
      {510, 510, 1023, true}, {511, 1, 1, false},  {1, 511, 1, false}, {1, 1, 1024, false},
      {1, 1, 2200, false},    {1, 2000, 1, false}, {0, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "/" + std::to_string(c.second) + "/" + std::to_string(c.third));
    WriteText(store_, "");
    ClearLog();
    const std::string first(c.first, 'f'), second(c.second, 's'), third(c.third, 't');
    EXPECT_EQ(zl_trueapi_store_default_login(first.c_str(), second.c_str(), third.c_str()), c.stored);
    if (!c.stored) {
      EXPECT_EQ(ReadText(store_), "");
      // The log is searched before the read below, which may itself log card calls.
      for (const std::string& line : Calls()) EXPECT_EQ(line.find("Card"), std::string::npos) << line;
      EXPECT_EQ(zl_trueapi_get_default_login(), nullptr);
      continue;
    }
    EXPECT_EQ(Take(zl_trueapi_get_default_login()), Base64(first) + "|" + Base64(second) + "|" + Base64(third));
  }
}

TEST_F(TrueApi, ThirdDefaultLoginTextIsReadWithoutASizeQuery) {
  // A third value over the size-checked limit still reads: only a size query would refuse it.
  const std::u16string third(900, u'x');
  WriteText(store_, Hex("defaultlogin") + " 103 " + Hex(Stored(u"a")) + "\n" + Hex("defaultlogin") + " 104 " +
                        Hex(Stored(u"b")) + "\n" + Hex("defaultlogin") + " 102 " + Hex(Stored(third)) + "\n");
  ClearLog();
  EXPECT_EQ(Take(zl_trueapi_get_default_login()), "YQ==|Yg==|" + Base64(std::string(900, 'x')));
  std::vector<std::string> reads;
  for (const std::string& line : Calls()) {
    if (line.rfind("TA_Card_GetProperty", 0) == 0) reads.push_back(line);
  }
  // Properties 103 and 104 each show a size query and then a read, while 102 shows only the read.
  EXPECT_EQ(reads, (std::vector<std::string>{"TA_Card_GetProperty 103 size", "TA_Card_GetProperty 103 read 2048",
                                             "TA_Card_GetProperty 104 size", "TA_Card_GetProperty 104 read 2048",
                                             "TA_Card_GetProperty 102 read 2048"}));
}

TEST_F(TrueApi, InitAnsweringMinusThreeCountsAsSuccess) {
  // The variable makes the double answer the named call with the given number. TearDown removes it
  // again.
  SetEnv("ZL_TEST_TRUEAPI_ANSWERS", "TA_Init=-3");
  EXPECT_TRUE(zl_trueapi_supported());
  EXPECT_TRUE(zl_trueapi_store_hash("n", "h"));
  EXPECT_EQ(Take(zl_trueapi_get_hash("n")), "h");
}

TEST_F(TrueApi, EveryOpenIsClosedAlsoOnFailures) {
  const struct {
    const char* answers;
    // A failing call ends the opening, and only what was opened before it is closed. With
    // TA_GetApp=4 the context exists and is freed, but there is no app to release; after a failed
    // TA_Init there is not even a context. The app is released right after the identity is asked
    // for, whether or not that worked.
    std::vector<std::string> calls;  // the call names, in order
  } cases[] = {
      {"",
       {"load", "TA_Init", "context", "TA_SetProperty", "TA_GetApp", "TA_GetIdentity", "TA_App_Release",
        "TA_Id_Release", "TA_Free", "unload"}},
      {"TA_Init=5", {"load", "TA_Init", "unload"}},
      {"TA_Init=-4", {"load", "TA_Init", "unload"}},
      {"TA_GetApp=4", {"load", "TA_Init", "context", "TA_SetProperty", "TA_GetApp", "TA_Free", "unload"}},
      {"TA_GetIdentity=4",
       {"load", "TA_Init", "context", "TA_SetProperty", "TA_GetApp", "TA_GetIdentity", "TA_App_Release", "TA_Free",
        "unload"}},
  };
  for (const auto& c : cases) {
    SetEnv("ZL_TEST_TRUEAPI_ANSWERS", c.answers);
    ClearLog();
    EXPECT_EQ(zl_trueapi_supported(), std::string(c.answers).empty()) << c.answers;
    std::vector<std::string> names;
    for (const std::string& line : Calls()) names.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(names, c.calls) << c.answers;
    // Checked in each round, because the next ClearLog erases these lines before TearDown could
    // see them.
    ExpectBalanced();
    EXPECT_FALSE(DoubleMapped());
  }
  // A failing open fails every method.
  SetEnv("ZL_TEST_TRUEAPI_ANSWERS", "TA_GetIdentity=1");
  EXPECT_FALSE(zl_trueapi_store_hash("n", "h"));
  EXPECT_FALSE(zl_trueapi_store_default_login("a", "b", "c"));
  EXPECT_EQ(ReadText(store_), "");
}

TEST_F(TrueApi, CallsFromManyThreadsTakeTurns) {
  std::vector<std::thread> threads;
  // The elements are int because vector<bool> packs its values into shared words, and threads
  // writing neighbouring ones would race.
  std::vector<int> ok(6, 0);
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      std::string name = "user" + std::to_string(i), hash = "hash" + std::to_string(i);
      // Each thread has its own name and hash, so a mixed-up answer from another thread's call
      // would show as a wrong hash.
      ok[i] = zl_trueapi_store_hash(name.c_str(), hash.c_str()) && Take(zl_trueapi_get_hash(name.c_str())) == hash &&
              zl_trueapi_supported();
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(ok[i]) << i;
  // ExpectBalanced (at tear-down) also finds a second load before the first unload.
}

TEST_F(TrueApi, NullArgumentsAreEmptyTexts) {
  EXPECT_TRUE(zl_trueapi_store_default_login(nullptr, nullptr, nullptr));
  EXPECT_TRUE(zl_trueapi_default_login_exists(nullptr));
  // Three empty texts encode to nothing, so only the two separators remain. The record still
  // exists, unlike the null answer for no record.
  EXPECT_EQ(Take(zl_trueapi_get_default_login()), "||");
  EXPECT_TRUE(zl_trueapi_store_hash(nullptr, nullptr));
}

}  // namespace
}  // namespace zl::test
