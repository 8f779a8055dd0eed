// The smart card exports against a recording module with scripted slots: which slot is used,
// when the adapter logs in and out, what a wrong PIN or a missing key gives, and that the module
// is loaded once and kept.
#include <cryptopp/base64.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "vendor_env.h"
#include "zlxpcom.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace zl::test {
namespace {

// base64 by Crypto++, independent of the library's own codec.
std::string B64Encode(const std::string& bytes) {
  std::string out;
  CryptoPP::StringSource(bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
  return out;
}
std::string B64Decode(const std::string& text) {
  std::string out;
  CryptoPP::StringSource(text, true, new CryptoPP::Base64Decoder(new CryptoPP::StringSink(out)));
  return out;
}

std::string DoublePath() {
#if defined(_WIN32)
  return "aetpkss1.dll";
#else
  return BinDir() + "/pkcs11_double.so";
#endif
}

// Whether the module double is mapped into this process.
bool DoubleMapped() {
#if defined(_WIN32)
  return GetModuleHandleA("aetpkss1.dll") != nullptr;
#else
  void* h = dlopen(DoublePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
#endif
}

class SmartCard : public ::testing::Test {
 protected:
  void SetUp() override {
    script_ = dir_.Join("script.txt");
    log_ = dir_.Join("calls.log");
    SetEnv("ZL_TEST_P11_SCRIPT", script_);
    SetEnv("ZL_TEST_P11_LOG", log_);
#if !defined(_WIN32)
    SetEnv("ZL_PKCS11_MODULE", DoublePath());
#endif
  }
  void TearDown() override {
    UnsetEnv("ZL_TEST_P11_SCRIPT");
    UnsetEnv("ZL_TEST_P11_LOG");
  }
  void Script(const std::string& text) {
    WriteText(script_, text);
    WriteText(log_, "");
  }
  std::vector<std::string> Calls() { return ReadLines(log_); }
  // The calls whose line starts with |prefix|.
  std::vector<std::string> Calls(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& c : Calls()) {
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
  }

  TempDir dir_;
  std::string script_, log_;
};

// Runs first: nothing has loaded the module yet.
TEST_F(SmartCard, EmptyPinAndIncompleteModulesLoadNothingUsable) {
  Script("slots 1\n");
  for (const char* pin : {"", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(Take(zl_omnikey_get_public_key(pin)), "");
    EXPECT_EQ(Take(zl_omnikey_encrypt("data", pin)), "");
    EXPECT_EQ(Take(zl_omnikey_decrypt("AAAA", pin)), "");
  }
  EXPECT_FALSE(DoubleMapped());
  EXPECT_TRUE(Calls().empty());

#if !defined(_WIN32)
  // A module named by the environment is the only candidate, even when it does not load.
  SetEnv("ZL_PKCS11_MODULE", dir_.Join("no-such-module.so"));
  EXPECT_FALSE(zl_omnikey_supported());
  EXPECT_FALSE(DoubleMapped());
  SetEnv("ZL_PKCS11_MODULE", DoublePath());
#endif

  // A function list without C_Logout is refused before C_Initialize; the next call tries again.
  Script("slots 1\ndrop C_Logout\n");
  EXPECT_FALSE(zl_omnikey_supported());
  EXPECT_EQ(Calls(), std::vector<std::string>{"C_GetFunctionList"});
  Script("slots 1\ndrop C_Finalize\n");  // required even though it is never called
  EXPECT_FALSE(zl_omnikey_supported());
  EXPECT_TRUE(Calls("C_Initialize").empty());

  Script("slots 1\n");
  EXPECT_TRUE(zl_omnikey_supported());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"C_GetFunctionList", "C_Initialize", "C_GetSlotList 1 count"}));
}

TEST_F(SmartCard, NoTokenIsUnsupportedAndTheModuleStaysLoaded) {
  Script("slots 0\n");
  EXPECT_FALSE(zl_omnikey_supported());
  EXPECT_EQ(Take(zl_omnikey_get_public_key("1234")), "");
  EXPECT_TRUE(DoubleMapped());
  Script("slots 2\n");
  EXPECT_TRUE(zl_omnikey_supported());
  // Loaded and initialised once: later calls only count the slots again.
  EXPECT_TRUE(Calls("C_GetFunctionList").empty());
  EXPECT_TRUE(Calls("C_Initialize").empty());
  EXPECT_TRUE(Calls("C_Finalize").empty());
}

TEST_F(SmartCard, WrongPinGivesEmptyAndTheRightPinStillWorks) {
  Script("slots 1\npin 2468\n");
  EXPECT_EQ(Take(zl_omnikey_get_public_key("1234")), "");
  // Loading asks whether a token is present, then the card step counts and lists the slots.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"C_GetSlotList 1 count", "C_GetSlotList 1 count", "C_GetSlotList 1 list",
                                               "C_OpenSession 7 flags 6", "C_Login 7 user 1", "C_CloseAllSessions 7"}));
  WriteText(log_, "");
  std::string key = Take(zl_omnikey_get_public_key("2468"));
  ASSERT_NE(key.find('|'), std::string::npos);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"C_GetSlotList 1 count", "C_GetSlotList 1 count", "C_GetSlotList 1 list",
                                               "C_OpenSession 7 flags 6", "C_Login 7 user 1", "C_FindObjectsInit 2",
                                               "C_FindObjects 1", "C_FindObjectsFinal", "C_GetAttributeValue 2",
                                               "C_GetAttributeValue 2", "C_Logout 7", "C_CloseAllSessions 7"}));
}

TEST_F(SmartCard, EncryptsAndDecryptsWithTheCardKeys) {
  Script("slots 1\n");
  std::string cipher = Take(zl_omnikey_encrypt("the text", "1234"));
  ASSERT_NE(cipher, "");
  EXPECT_EQ(B64Decode(cipher).size(), 128u);  // the double's 1024-bit key
  EXPECT_EQ(Take(zl_omnikey_decrypt(cipher.c_str(), "1234")), "the text");
  EXPECT_EQ(Calls("C_FindObjectsInit"), (std::vector<std::string>{"C_FindObjectsInit 2", "C_FindObjectsInit 3"}));
  EXPECT_EQ(Take(zl_omnikey_decrypt(cipher.c_str(), "9999")), "");
  EXPECT_EQ(Take(zl_omnikey_decrypt("not base64 at all", "1234")), "");
}

TEST_F(SmartCard, AlreadyLoggedInIsNotLoggedOut) {
  Script("slots 1\nlogged_in 1\n");
  std::string cipher = Take(zl_omnikey_encrypt("kept", "any pin"));
  ASSERT_NE(cipher, "");
  EXPECT_EQ(Take(zl_omnikey_decrypt(cipher.c_str(), "any pin")), "kept");
  EXPECT_EQ(Calls("C_Login").size(), 2u);
  EXPECT_TRUE(Calls("C_Logout").empty());
  EXPECT_EQ(Calls("C_CloseAllSessions").size(), 2u);
}

TEST_F(SmartCard, UsesOnlyTheFirstSlotThatOpens) {
  Script("slots 3\nclosed 0\n");
  ASSERT_NE(Take(zl_omnikey_get_public_key("1234")), "");
  EXPECT_EQ(Calls("C_OpenSession"), (std::vector<std::string>{"C_OpenSession 7 flags 6", "C_OpenSession 8 flags 6"}));
  EXPECT_EQ(Calls("C_CloseAllSessions"), std::vector<std::string>{"C_CloseAllSessions 8"});

  // A failure on that slot does not move on to the next one.
  Script("slots 3\nclosed 0\nno_keys 1\n");
  EXPECT_EQ(Take(zl_omnikey_encrypt("data", "1234")), "");
  EXPECT_EQ(Calls("C_OpenSession"), (std::vector<std::string>{"C_OpenSession 7 flags 6", "C_OpenSession 8 flags 6"}));
  EXPECT_EQ(Calls("C_Logout"), std::vector<std::string>{"C_Logout 8"});

  Script("slots 2\nclosed 0\nclosed 1\n");
  EXPECT_EQ(Take(zl_omnikey_encrypt("data", "1234")), "");
  EXPECT_TRUE(Calls("C_Login").empty());
}

TEST_F(SmartCard, PlaintextEndsAtItsFirstZeroByte) {
  Script("slots 1\n");
  std::string key = Take(zl_omnikey_get_public_key("1234"));
  size_t bar = key.find('|');
  ASSERT_NE(bar, std::string::npos);
  std::string n = B64Decode(key.substr(0, bar)), e = B64Decode(key.substr(bar + 1));
  CryptoPP::RSAFunction pub;
  pub.Initialize(CryptoPP::Integer(reinterpret_cast<const CryptoPP::byte*>(n.data()), n.size()),
                 CryptoPP::Integer(reinterpret_cast<const CryptoPP::byte*>(e.data()), e.size()));
  CryptoPP::AutoSeededRandomPool rng;
  CryptoPP::RSAES_PKCS1v15_Encryptor enc(pub);
  const std::string plain("ab\0cd", 5);
  std::string cipher(enc.FixedCiphertextLength(), '\0');
  enc.Encrypt(rng, reinterpret_cast<const CryptoPP::byte*>(plain.data()), plain.size(),
              reinterpret_cast<CryptoPP::byte*>(&cipher[0]));
  EXPECT_EQ(Take(zl_omnikey_decrypt(B64Encode(cipher).c_str(), "1234")), "ab");
}

TEST_F(SmartCard, HostileLengthsGiveNothing) {
  Script("slots 1\n");
  const std::string cipher = Take(zl_omnikey_encrypt("text", "1234"));
  ASSERT_NE(cipher, "");
  // Each answers success with a length other than what the module wrote. A fill that claims one
  // byte more than it wrote still lies within the buffer a decryption offers (the largest
  // plaintext): those bytes are the buffer's zeros, and the plaintext ends at the first.
  const struct {
    const char* hostile;
    const char* plaintext;
  } cases[] = {{"grow 1", "text"}, {"grow 4096", ""}, {"unavailable size", ""}, {"unavailable fill", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hostile);
    Script(std::string("slots 1\n") + c.hostile + "\n");
    EXPECT_EQ(Take(zl_omnikey_get_public_key("1234")), "");
    EXPECT_EQ(Take(zl_omnikey_encrypt("text", "1234")), "");
    EXPECT_EQ(Take(zl_omnikey_decrypt(cipher.c_str(), "1234")), c.plaintext);
    // The card step still ends its session.
    EXPECT_EQ(Calls("C_CloseAllSessions").size(), 3u);
  }
  Script("slots 1\n");
  EXPECT_EQ(Take(zl_omnikey_decrypt(cipher.c_str(), "1234")), "text");
}

TEST_F(SmartCard, SlotCountsBeyondTheListAreNotFollowed) {
  const struct {
    const char* script;
    bool works;
    std::vector<std::string> opened;
  } cases[] = {
      // The count query: more than 4096 slots is nonsense.
      {"slots 1\nslot_count 4096\n", true, {"C_OpenSession 7 flags 6"}},
      {"slots 1\nslot_count 4097\n", false, {}},
      {"slots 1\nslot_count 2147483648\n", false, {}},
      // The list fill claims more slots than the list holds: only the list is tried.
      {"slots 1\nslot_fill 5000\n", true, {"C_OpenSession 7 flags 6"}},
      {"slots 1\nclosed 0\nslot_fill 5000\n", false, {"C_OpenSession 7 flags 6"}},
      {"slots 1\nslot_fill 0\n", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Script(c.script);
    EXPECT_EQ(Take(zl_omnikey_get_public_key("1234")) != "", c.works);
    EXPECT_EQ(Calls("C_OpenSession"), c.opened);
  }
}

TEST_F(SmartCard, CallsFromManyThreadsTakeTurns) {
  Script("slots 1\n");
  std::string cipher = Take(zl_omnikey_encrypt("shared", "1234"));
  ASSERT_NE(cipher, "");
  WriteText(log_, "");
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      results[i] = i % 2 ? Take(zl_omnikey_decrypt(cipher.c_str(), "1234")) : Take(zl_omnikey_get_public_key("1234"));
      zl_omnikey_supported();
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 1; i < 8; i += 2) EXPECT_EQ(results[i], "shared");
  for (int i = 0; i < 8; i += 2) EXPECT_EQ(results[i], results[0]);
  // Each call's session is closed before the next one opens.
  int open = 0;
  for (const std::string& c : Calls()) {
    if (c.rfind("C_OpenSession", 0) == 0) {
      EXPECT_EQ(open++, 0) << "sessions overlap";
    }
    if (c.rfind("C_CloseAllSessions", 0) == 0) open = 0;
    if (c.rfind("C_GetSlotList 1 count", 0) == 0) {
      EXPECT_EQ(open, 0) << "a call ran inside another";
    }
  }
}

}  // namespace
}  // namespace zl::test
