// Data sealed to the current user: through the C exports, the interface method and the platform
// capability itself (Windows data protection under Wine, the per-user key file on Linux).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "crypto/codecs.h"
#include "host/zephlock.h"
#include "platform/data_protection.h"
#include "support/temp_dir.h"
#include "zlxpcom.h"

#if !defined(_WIN32)
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>
#endif

namespace zl::test {
namespace {

std::string Take(char* p) {
  EXPECT_NE(p, nullptr);  // both exports always answer an allocated string
  if (!p) return "<NULL>";
  std::string s(p);
  zl_free(p);
  return s;
}

class ProtectedData : public ::testing::Test {
 protected:
#if !defined(_WIN32)
  // Each test gets its own per-user data folder, so the key file starts fresh, and a session bus
  // address that leads nowhere, so a desktop's own keyring is never touched (keyring_test.cc
  // covers the keyring).
  void SetUp() override {
    setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home_.path() + "/no-bus").c_str(), 1);
  }
  std::string KeyFile() const { return home_.path() + "/zlxpcom/data-protection.key"; }
  TempDir home_;
#endif
};

TEST_F(ProtectedData, RoundTripsAndSealsDifferently) {
  for (const char* text : {"", "x", "correct horse battery staple", "p\xc3\xa4sswort \xe2\x9c\x93"}) {
    std::string a = Take(zl_protect_data(text));
    std::string b = Take(zl_protect_data(text));
    ASSERT_FALSE(a.empty()) << text;
    EXPECT_NE(a, b) << text;
    EXPECT_EQ(crypto::base64Encode(crypto::base64Decode(a)), a);  // base64 text
    EXPECT_EQ(Take(zl_unprotect_data(a.c_str())), text);
    EXPECT_EQ(Take(zl_unprotect_data(b.c_str())), text);
  }
  std::string sealedNull = Take(zl_protect_data(nullptr));
  EXPECT_EQ(Take(zl_unprotect_data(sealedNull.c_str())), "");
  EXPECT_FALSE(sealedNull.empty());
}

TEST_F(ProtectedData, DamagedAndForeignTextsOpenToNothing) {
  std::string sealed = Take(zl_protect_data("secret"));
  std::string blob = crypto::base64Decode(sealed);
  ASSERT_GT(blob.size(), 8u);
  // Flips inside the sealed text and inside the integrity check at the end of the blob. (The
  // Windows blob also carries descriptive header fields that the system does not check.)
  std::vector<std::string> cases = {
      "",
      "not base64 at all!",
      crypto::base64Encode("random bytes that were never sealed by anyone"),
      crypto::base64Encode(blob.substr(0, blob.size() - 1)),
      crypto::base64Encode(blob.substr(1)),
  };
  for (size_t fromEnd : {1u, 10u, 28u}) {
    std::string flipped = blob;
    flipped[flipped.size() - fromEnd] ^= 0x01;
    cases.push_back(crypto::base64Encode(flipped));
  }
#if !defined(_WIN32)
  cases.push_back(crypto::base64Encode(blob + "x"));  // the system reader on Windows ignores trailing bytes
#endif
  for (const auto& c : cases) EXPECT_EQ(Take(zl_unprotect_data(c.c_str())), "") << c;
  EXPECT_EQ(Take(zl_unprotect_data(nullptr)), "");
}

TEST_F(ProtectedData, EntropyMustMatch) {
  const std::string plain = std::string("with entropy") + '\0';
  const std::string entropy = "unlock entropy", other = "unlock entropx";
  const std::u16string empty;
  std::string blob;
  ASSERT_TRUE(platform::ProtectData(plain, &entropy, &empty, &blob));
  std::string opened;
  EXPECT_TRUE(platform::UnprotectData(blob, &entropy, &opened));
  EXPECT_EQ(opened, plain);
  EXPECT_FALSE(platform::UnprotectData(blob, &other, &opened));
  EXPECT_FALSE(platform::UnprotectData(blob, nullptr, &opened));
  // The script-facing form seals without entropy, so it cannot open this blob.
  EXPECT_EQ(Take(zl_unprotect_data(crypto::base64Encode(blob).c_str())), "");
  // And a blob sealed without entropy does not open with one.
  std::string plainBlob;
  ASSERT_TRUE(platform::ProtectData(plain, nullptr, nullptr, &plainBlob));
  EXPECT_FALSE(platform::UnprotectData(plainBlob, &entropy, &opened));
}

// Through the interface, a host string with a zero byte is sealed only up to that byte.
TEST_F(ProtectedData, InterfaceSealsUpToZeroByte) {
  host::zephlock instance;
  host::nsCStringContainer in, sealed, opened;
  for (auto* s : {&in, &sealed, &opened}) host::NS_CStringContainerInit(*s);
  host::NS_CStringSetData(in, "before\0after", 12);
  EXPECT_EQ(instance.protect_data(in, sealed), host::NS_OK);
  ASSERT_FALSE(sealed.IsEmpty());
  EXPECT_EQ(instance.unprotect_data(sealed, opened), host::NS_OK);
  EXPECT_EQ(opened.str(), "before");
  std::string blob;
  std::string raw;
  ASSERT_TRUE(platform::UnprotectData(crypto::base64Decode(sealed.str()), nullptr, &raw));
  EXPECT_EQ(raw, std::string("before\0", 7));  // the sealed bytes carry one trailing zero
  for (auto* s : {&opened, &sealed, &in}) host::NS_CStringContainerFinish(*s);
}

#if !defined(_WIN32)
// The Linux key file: created private on first use, and refused when others could read it or
// it is not what it should be.
TEST_F(ProtectedData, KeyFileIsPrivateAndCheckedOnLinux) {
  std::string sealed = Take(zl_protect_data("guarded"));
  ASSERT_FALSE(sealed.empty());
  struct stat st;
  ASSERT_EQ(stat(KeyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(stat((home_.path() + "/zlxpcom").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);

  for (mode_t mode : {0644, 0640, 0604, 0660}) {
    ASSERT_EQ(chmod(KeyFile().c_str(), mode), 0);
    EXPECT_EQ(Take(zl_unprotect_data(sealed.c_str())), "") << std::oct << mode;
    EXPECT_EQ(Take(zl_protect_data("x")), "") << std::oct << mode;
  }
  ASSERT_EQ(chmod(KeyFile().c_str(), 0600), 0);
  EXPECT_EQ(Take(zl_unprotect_data(sealed.c_str())), "guarded");

  // Another key (another user's or a replaced file) cannot open the text.
  { std::ofstream(KeyFile(), std::ios::binary | std::ios::trunc) << std::string(32, 'k'); }
  chmod(KeyFile().c_str(), 0600);
  EXPECT_EQ(Take(zl_unprotect_data(sealed.c_str())), "");
  // A key file of the wrong size is refused, not extended or trusted.
  { std::ofstream(KeyFile(), std::ios::binary | std::ios::trunc) << std::string(31, 'k'); }
  EXPECT_EQ(Take(zl_protect_data("x")), "");
  // A symbolic link in its place is not followed.
  ASSERT_EQ(unlink(KeyFile().c_str()), 0);
  ASSERT_EQ(symlink((home_.path() + "/elsewhere").c_str(), KeyFile().c_str()), 0);
  EXPECT_EQ(Take(zl_protect_data("x")), "");
}

TEST_F(ProtectedData, KeyFileOwnedByAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  std::string sealed = Take(zl_protect_data("guarded"));
  ASSERT_EQ(chown(KeyFile().c_str(), 65534, 65534), 0);
  EXPECT_EQ(Take(zl_unprotect_data(sealed.c_str())), "");
  EXPECT_EQ(Take(zl_protect_data("x")), "");
}

// Many first uses at once: exactly one key file wins and every seal opens with it.
TEST_F(ProtectedData, FirstUseRaceSettlesOnOneKey) {
  std::vector<std::string> sealed(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < sealed.size(); ++i)
    threads.emplace_back([&sealed, i] { sealed[i] = Take(zl_protect_data(("text " + std::to_string(i)).c_str())); });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < sealed.size(); ++i)
    EXPECT_EQ(Take(zl_unprotect_data(sealed[i].c_str())), "text " + std::to_string(i));
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(home_.path() + "/zlxpcom")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);  // no temporary files left behind
}

TEST_F(ProtectedData, OpeningNeverCreatesAKey) {
  EXPECT_EQ(Take(zl_unprotect_data(crypto::base64Encode(std::string(40, 'b')).c_str())), "");
  struct stat st;
  EXPECT_NE(stat(KeyFile().c_str(), &st), 0);
}
#endif

}  // namespace
}  // namespace zl::test
