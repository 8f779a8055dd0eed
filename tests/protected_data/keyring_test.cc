// The Linux master key in the login keyring: a real Secret Service (gnome-keyring-daemon) on a
// private session bus, under a private home, started and stopped by each test.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/secure_wipe.h"
#include "platform/data_protection.h"
#include "platform/secret_store.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zl::test {
namespace {

const platform::secret_store::Attributes kKeyAttributes = {{"application", "zlxpcom"}, {"kind", "data-protection-key"}};

bool OnPath(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Standard output of a shell command.
std::string Shell(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
  }
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class Keyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OnPath("gnome-keyring-daemon") || !OnPath("dbus-run-session") || !OnPath("dbus-send"))
      GTEST_SKIP() << "needs gnome-keyring-daemon, dbus-run-session and dbus-send (scripts/setup.sh installs them)";
    ASSERT_NO_FATAL_FAILURE(StartSession(root_.path(), &session_, &bus_));
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::string(v) : std::string("\x01"));
    }
    setenv("HOME", (root_.path() + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_.path() + "/run").c_str(), 1);
    UseKeyring();
  }

  void TearDown() override {
    for (const auto& kv : saved_) {
      if (kv.second == "\x01")
        unsetenv(kv.first.c_str());
      else
        setenv(kv.first.c_str(), kv.second.c_str(), 1);
    }
    if (bus_.empty()) return;
    EXPECT_EQ(session_.Wait(30000), 0);
    // Anything of the session still running (found by our private folder in its environment)
    // is stopped here, so no test leaves a process behind.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ProcessesNaming(root_.path()).empty() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(StopProcessesNaming(root_.path(), 30000)) << "a process of the test session could not be stopped";
  }

  // A private session bus with an unlocked keyring of its own under |root|.
  static void StartSession(const std::string& root, ChildProcess* session, std::string* bus) {
    const char* source = std::getenv("ZL_SOURCE_DIR");
    ASSERT_TRUE(source) << "run through ctest";
    ASSERT_TRUE(session->Start(
        "/bin/sh", {std::string(source) + "/tests/protected_data/keyring_session.sh", root, "zlxpcom test password"}));
    std::string line;
    ASSERT_TRUE(session->WaitFor("bus ", &line, 60000)) << "the private session bus did not start";
    *bus = line.substr(4);
  }

  void UseKeyring() { setenv("DBUS_SESSION_BUS_ADDRESS", bus_.c_str(), 1); }
  void NoBus() { setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root_.path() + "/no-bus").c_str(), 1); }

  std::string Seal(const std::string& text) {
    std::string blob;
    return platform::ProtectData(text, nullptr, nullptr, &blob) ? blob : std::string();
  }
  std::string Open(const std::string& blob) {
    std::string plain;
    return platform::UnprotectData(blob, nullptr, &plain) ? plain : std::string("<failed>");
  }

  std::string Send(const std::string& path, const std::string& method, const std::string& args) {
    return Shell("dbus-send --session --print-reply --dest=org.freedesktop.secrets " + path +
                 " org.freedesktop.Secret." + method + " " + args + " 2>&1");
  }
  // Our items, counted by the service itself.
  int Items() {
    std::string out = Send("/org/freedesktop/secrets", "Service.SearchItems",
                           "dict:string:string:application,zlxpcom,kind,data-protection-key");
    int n = 0;
    for (size_t at = 0; (at = out.find("object path \"/org/freedesktop/secrets/collection/", at)) != std::string::npos;
         ++at)
      ++n;
    return n;
  }
  void LockKeyring() {
    std::string alias = Send("/org/freedesktop/secrets", "Service.ReadAlias", "string:default");
    size_t q = alias.find("object path \"");
    ASSERT_NE(q, std::string::npos) << alias;
    std::string collection = alias.substr(q + 13, alias.find('"', q + 13) - q - 13);
    Send("/org/freedesktop/secrets", "Service.Lock", "array:objpath:" + collection);
    std::string locked = Shell("dbus-send --session --print-reply --dest=org.freedesktop.secrets " + collection +
                               " org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection"
                               " string:Locked 2>&1");
    ASSERT_NE(locked.find("boolean true"), std::string::npos) << locked;
  }
  std::string RingKey() {
    base::SecureBytes key;
    EXPECT_EQ(platform::secret_store::Find(kKeyAttributes, &key), platform::secret_store::Status::kOk);
    return key;
  }

  TempDir root_;
  ChildProcess session_;
  std::string bus_;
  std::vector<std::pair<std::string, std::string>> saved_;
  const std::string data_ = root_.path() + "/home/.local/share";
  const std::string keyFile_ = data_ + "/zlxpcom/data-protection.key";
  const std::string marker_ = data_ + "/zlxpcom/data-protection.keyring";
};

TEST_F(Keyring, SealsWithTheKeyringAndNoKeyFile) {
  // Opening never makes a key, in the keyring or elsewhere.
  EXPECT_EQ(Open(std::string(40, 'b').insert(0, 1, '\x01')), "<failed>");
  EXPECT_EQ(Items(), 0);
  std::string a = Seal("first"), b = Seal("second");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(Open(a), "first");
  EXPECT_EQ(Open(b), "second");
  EXPECT_FALSE(Exists(keyFile_));
  EXPECT_TRUE(Exists(marker_));
  EXPECT_EQ(Items(), 1);
  EXPECT_EQ(RingKey().size(), 32u);
}

// Many first uses at once settle on one key in the keyring: every seal opens.
TEST_F(Keyring, FirstUseRaceSettlesOnOneKeyringKey) {
  std::vector<std::string> sealed(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < sealed.size(); ++i)
    threads.emplace_back([this, &sealed, i] { sealed[i] = Seal("text " + std::to_string(i)); });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < sealed.size(); ++i) EXPECT_EQ(Open(sealed[i]), "text " + std::to_string(i));
  EXPECT_EQ(Items(), 1);
  EXPECT_FALSE(Exists(keyFile_));
}

TEST_F(Keyring, MovesAnExistingKeyFileAndOldBlobsStillOpen) {
  NoBus();
  std::string old = Seal("sealed before the move");
  ASSERT_FALSE(old.empty());
  std::string fileKey = ReadFile(keyFile_);
  ASSERT_EQ(fileKey.size(), 32u);
  EXPECT_FALSE(Exists(marker_));

  UseKeyring();
  EXPECT_EQ(Open(old), "sealed before the move");
  EXPECT_FALSE(Exists(keyFile_));
  EXPECT_TRUE(Exists(marker_));
  EXPECT_EQ(Items(), 1);
  EXPECT_EQ(RingKey(), fileKey);
  std::string after = Seal("sealed after");
  EXPECT_EQ(Open(after), "sealed after");
  EXPECT_EQ(Open(old), "sealed before the move");
  EXPECT_EQ(Items(), 1);

  // A move cut short after the keyring took the key leaves the same key file: it goes next time.
  { std::ofstream(keyFile_, std::ios::binary) << fileKey; }
  ASSERT_EQ(chmod(keyFile_.c_str(), 0600), 0);
  EXPECT_EQ(Open(after), "sealed after");
  EXPECT_FALSE(Exists(keyFile_));
}

// With the key in a keyring that cannot be reached, a new key would orphan everything sealed.
TEST_F(Keyring, UnreachableKeyringAfterTheMoveFailsCleanly) {
  std::string sealed = Seal("in the keyring");
  ASSERT_FALSE(sealed.empty());
  NoBus();
  EXPECT_EQ(Seal("x"), "");
  EXPECT_EQ(Open(sealed), "<failed>");
  EXPECT_FALSE(Exists(keyFile_));
  UseKeyring();
  EXPECT_EQ(Open(sealed), "in the keyring");
}

// Once the key went to a keyring, a Secret Service that answers without it (a second provider
// on the name, the item deleted) gets no new key: sealing fails, nothing is made anywhere, and
// the keyring with the key opens everything again.
TEST_F(Keyring, ServiceWithoutTheMovedKeyGetsNoNewKey) {
  std::string sealed = Seal("in the first keyring");
  ASSERT_FALSE(sealed.empty());
  ASSERT_TRUE(Exists(marker_));

  // A second keyring on another private bus.
  std::string otherRoot = root_.path() + "/second", otherBus;
  ASSERT_EQ(mkdir(otherRoot.c_str(), 0700), 0);
  ChildProcess other;
  ASSERT_NO_FATAL_FAILURE(StartSession(otherRoot, &other, &otherBus));
  setenv("DBUS_SESSION_BUS_ADDRESS", otherBus.c_str(), 1);
  EXPECT_EQ(Seal("x"), "");
  EXPECT_EQ(Open(sealed), "<failed>");
  EXPECT_EQ(Items(), 0);
  EXPECT_FALSE(Exists(keyFile_));
  UseKeyring();
  EXPECT_EQ(Open(sealed), "in the first keyring");
  EXPECT_EQ(other.Wait(30000), 0);

  // The item deleted from the keyring that had it.
  std::string found = Send("/org/freedesktop/secrets", "Service.SearchItems",
                           "dict:string:string:application,zlxpcom,kind,data-protection-key");
  size_t q = found.find("object path \"/org/freedesktop/secrets/collection/");
  ASSERT_NE(q, std::string::npos) << found;
  std::string item = found.substr(q + 13, found.find('"', q + 13) - q - 13);
  Send(item, "Item.Delete", "");
  ASSERT_EQ(Items(), 0);
  EXPECT_EQ(Seal("x"), "");
  EXPECT_EQ(Items(), 0);
  EXPECT_FALSE(Exists(keyFile_));
  EXPECT_TRUE(Exists(marker_));
}

// The key file goes only once the keyring gives the key back exactly. A keyring that gives other
// bytes back keeps the file, and the file's key keeps opening what it sealed; the keyring's
// differing key is never taken silently afterwards either.
TEST_F(Keyring, KeyringGivingBackOtherBytesKeepsTheKeyFile) {
  NoBus();
  std::string sealed = Seal("sealed with the file");
  ASSERT_FALSE(sealed.empty());
  std::string fileKey = ReadFile(keyFile_);
  ASSERT_EQ(fileKey.size(), 32u);

  std::string folder = root_.path() + "/lying";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ChildProcess lying;
  ASSERT_TRUE(
      lying.Start("/usr/bin/python3",
                  {std::string(std::getenv("ZL_SOURCE_DIR")) + "/tests/protected_data/lying_keyring.py", folder}));
  std::string line;
  ASSERT_TRUE(lying.WaitFor("", &line, 60000));
  if (line.rfind("skip ", 0) == 0) {
    EXPECT_EQ(lying.Wait(30000), 0);
    GTEST_SKIP() << line.substr(5);
  }
  ASSERT_EQ(line.rfind("bus ", 0), 0u) << line;
  setenv("DBUS_SESSION_BUS_ADDRESS", line.substr(4).c_str(), 1);

  EXPECT_EQ(Open(sealed), "sealed with the file");
  EXPECT_EQ(ReadFile(keyFile_), fileKey);
  EXPECT_FALSE(Exists(marker_));
  EXPECT_EQ(Seal("x"), "");
  EXPECT_EQ(Open(sealed), "sealed with the file");
  EXPECT_EQ(ReadFile(keyFile_), fileKey);
  UseKeyring();
  EXPECT_EQ(lying.Wait(30000), 0);
}

TEST_F(Keyring, NoSecretServiceUsesTheKeyFile) {
  NoBus();
  std::string sealed = Seal("file");
  EXPECT_EQ(Open(sealed), "file");
  EXPECT_EQ(ReadFile(keyFile_).size(), 32u);
  EXPECT_FALSE(Exists(marker_));
  UseKeyring();
  EXPECT_EQ(Items(), 0);
}

TEST_F(Keyring, LockedKeyringUsesTheFileOrFailsCleanly) {
  // With a key file: the file, which stays; nothing goes into the locked keyring.
  NoBus();
  std::string sealed = Seal("file key");
  std::string fileKey = ReadFile(keyFile_);
  UseKeyring();
  LockKeyring();
  EXPECT_EQ(Open(sealed), "file key");
  std::string again = Seal("still the file");
  EXPECT_EQ(Open(again), "still the file");
  EXPECT_EQ(ReadFile(keyFile_), fileKey);
  EXPECT_FALSE(Exists(marker_));

  // Without one: a failure, never a new key (the real key may be behind the lock).
  ASSERT_EQ(unlink(keyFile_.c_str()), 0);
  EXPECT_EQ(Seal("x"), "");
  EXPECT_EQ(Open(sealed), "<failed>");
  EXPECT_FALSE(Exists(keyFile_));
}

// A key file that differs from the keyring's key is never settled silently: sealing refuses,
// opening still opens what either key sealed, and the file stays.
TEST_F(Keyring, DifferingKeyFileIsNeverDroppedSilently) {
  NoBus();
  std::string byFile = Seal("by the file");
  ASSERT_FALSE(byFile.empty());
  std::string fileKey = ReadFile(keyFile_);
  ASSERT_EQ(rename(keyFile_.c_str(), (keyFile_ + ".aside").c_str()), 0);
  UseKeyring();
  std::string byRing = Seal("by the keyring");
  ASSERT_FALSE(byRing.empty());
  ASSERT_NE(RingKey(), fileKey);
  ASSERT_EQ(rename((keyFile_ + ".aside").c_str(), keyFile_.c_str()), 0);

  EXPECT_EQ(Seal("x"), "");
  EXPECT_EQ(Open(byFile), "by the file");
  EXPECT_EQ(Open(byRing), "by the keyring");
  EXPECT_EQ(ReadFile(keyFile_), fileKey);
  EXPECT_EQ(Items(), 1);
}

}  // namespace
}  // namespace zl::test
#endif
