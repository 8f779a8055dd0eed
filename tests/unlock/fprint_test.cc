// The fingerprint unlock on Linux with the real fingerprint daemon: each test starts a private
// system bus, an authority that allows the fingerprint actions, and the daemon with a virtual
// reader on which the finger "finger-a" is enrolled (tests/unlock/fprint_rig.py), and stops
// them all again. The adapter reaches them through DBUS_SYSTEM_BUS_ADDRESS, as it would reach
// the machine's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "crypto/secure_wipe.h"
#include "freed_secrets.h"
#include "host/zephlock.h"
#include "platform/fingerprint_reader.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "swipe_driver.h"
#include "text/utf.h"
#include "unlock/app_data.h"
#include "unlock/swipe_dialog.h"
#include "unlock/winbio.h"

namespace zl::test {
namespace {

constexpr int kWait = 60000;  // generous: the machine may be busy
const std::u16string kLogin = u"alice@example.org|S3cr\u00e9t p\u00e4ss";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An operation under way on a thread of its own. Should a test fail while it still waits, it is
// cancelled as a user would cancel it, so that no test hangs on it.
template <class T>
class Pending : public std::future<T> {
 public:
  explicit Pending(std::future<T>&& f) : std::future<T>(std::move(f)) {}
  Pending(Pending&&) = default;
  Pending& operator=(Pending&&) = default;  // only onto one that holds no operation
  ~Pending() {
    while (this->valid() && this->wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
      PressSwipeCancel();
      unlock::winbio_close_session();
    }
  }
};

template <class T>
bool Ready(std::future<T>& f) {
  return f.wait_for(std::chrono::milliseconds(kWait)) == std::future_status::ready;
}

// Starts the rig from a test body, which ends there when the rig failed or the test is skipped.
#define START_RIG(mode)                      \
  do {                                       \
    ASSERT_NO_FATAL_FAILURE(StartRig(mode)); \
    if (IsSkipped()) return;                 \
  } while (0)

class Fingerprint : public ::testing::Test {
 protected:
  // Starts the rig in |mode| (see fprint_rig.py); skips when the machine lacks its packages.
  void StartRig(const std::string& mode) {
    const char* source = std::getenv("ZL_SOURCE_DIR");
    ASSERT_TRUE(source) << "run through ctest";
    // The rig and everything it starts carry the private folder in their environment, which is
    // how TearDown finds anything left running.
    std::string folder = root_.Join(mode);
    mkdir(folder.c_str(), 0700);
    setenv("ZL_FPRINT_RIG", root_.path().c_str(), 1);
    rig_ = std::make_unique<ChildProcess>();
    bool started = rig_->Start("/usr/bin/python3", {std::string(source) + "/tests/unlock/fprint_rig.py", folder, mode});
    unsetenv("ZL_FPRINT_RIG");
    if (!started) GTEST_SKIP() << "needs /usr/bin/python3 (scripts/setup.sh installs python3-dbusmock and fprintd)";
    rigStarted_ = true;
    std::string line;
    ASSERT_TRUE(rig_->WaitFor("", &line, kWait)) << "the rig said nothing";
    if (line.rfind("skip ", 0) == 0) GTEST_SKIP() << line.substr(5) << " (scripts/setup.sh installs them)";
    ASSERT_EQ(line.rfind("bus ", 0), 0u) << line;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", line.substr(4).c_str(), 1);
  }

  void SetUp() override {
    // A private app data folder (and data-protection key) for each test.
    saved_ = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    savedBus_ = std::getenv("DBUS_SYSTEM_BUS_ADDRESS") ? std::getenv("DBUS_SYSTEM_BUS_ADDRESS") : "";
    std::string data = root_.Join("data");
    mkdir(data.c_str(), 0700);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    std::u16string folder;
    ASSERT_TRUE(unlock::get_app_data_folder(&folder));
    loginFile_ = text::Utf16ToUtf8(folder + unlock::DEFAULT_LOGIN_FILE);
  }

  void TearDown() override {
    if (rigStarted_) {
      rig_->WriteLine("quit");
      EXPECT_EQ(rig_->Wait(kWait), 0);
      EXPECT_TRUE(StopProcessesNaming(root_.path(), kWait)) << "a process of the rig could not be stopped";
    }
    setenv("XDG_DATA_HOME", saved_.c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", savedBus_.c_str(), 1);
  }

  // One line to the rig and its answer.
  std::string Rig(const std::string& command, const std::string& answerPrefix) {
    std::string line;
    EXPECT_TRUE(rig_->WriteLine(command));
    EXPECT_TRUE(rig_->WaitFor(answerPrefix, &line, kWait)) << command;
    return line;
  }

  std::future<bool> Store(const std::u16string& login) {
    return std::async(std::launch::async,
                      [login] { return unlock::winbio_store_data(login, u"Unlock", u"Touch the reader", u"Not now"); });
  }
  std::future<std::u16string> Verify() {
    return std::async(std::launch::async, [] { return unlock::winbio_verify_user(u"", u"", u""); });
  }

  // A store of another login (answering "stored" or "") or a verify, on a thread of its own.
  std::future<std::u16string> StoreOrVerify(bool store) {
    return std::async(std::launch::async, [store] {
      return store ? std::u16string(unlock::winbio_store_data(u"mallory|other", u"", u"", u"") ? u"stored" : u"")
                   : unlock::winbio_verify_user(u"", u"", u"");
    });
  }

  // The daemon's own word for the running verification, then the enrolled finger: once the hint
  // shows, whatever was queued before it has been heard and released nothing; the finger
  // releases the stored login.
  template <class F>
  void OnlyOurScanReleases(F& verified) {
    Rig("retry 1", "sent");
    EXPECT_TRUE(WaitForSwipeText(1001, u"Too short, swipe longer.", kWait));
    EXPECT_NE(verified.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    Rig("scan finger-a", "sent");
    ASSERT_TRUE(Ready(verified));
    EXPECT_EQ(verified.get(), kLogin);
  }

  // Stores kLogin with a matching finger.
  void StoreLogin() {
    auto stored = Store(kLogin);
    ASSERT_TRUE(WaitForSwipeDialog(kWait));
    Rig("scan finger-a", "sent");
    ASSERT_TRUE(Ready(stored));
    ASSERT_TRUE(stored.get());
  }

  TempDir root_;
  std::unique_ptr<ChildProcess> rig_;
  bool rigStarted_ = false;
  std::string saved_, savedBus_, loginFile_;
};

TEST_F(Fingerprint, StoreThenVerifyReleasesExactlyTheStoredLogin) {
  START_RIG("enrolled");
  EXPECT_TRUE(unlock::winbio_supported());
  EXPECT_TRUE(unlock::winbio_has_fingerprints());
  EXPECT_FALSE(unlock::winbio_has_data());

  auto stored = Store(kLogin);
  ASSERT_TRUE(WaitForSwipeDialog(kWait));
  EXPECT_TRUE(WaitForSwipeText(0, u"Unlock", kWait));
  EXPECT_TRUE(WaitForSwipeText(1001, u"Touch the reader", kWait));
  Rig("scan finger-a", "sent");
  ASSERT_TRUE(Ready(stored));
  EXPECT_TRUE(stored.get());
  EXPECT_TRUE(unlock::winbio_has_data());
  // Sealed to the user, never the login itself.
  std::string kept = ReadFile(loginFile_);
  EXPECT_FALSE(kept.empty());
  EXPECT_EQ(kept.find("alice"), std::string::npos);

  auto verified = Verify();
  ASSERT_TRUE(WaitForSwipeDialog(kWait));
  Rig("scan finger-a", "sent");
  ASSERT_TRUE(Ready(verified));
  EXPECT_EQ(verified.get(), kLogin);
  EXPECT_EQ(ReadFile(loginFile_), kept);
  // Both operations stopped and released the reader.
  EXPECT_EQ(Rig("claimable", "claimable"), "claimable yes");

  unlock::winbio_delete_default_login();
  EXPECT_FALSE(unlock::winbio_has_data());
}

TEST_F(Fingerprint, AnotherFingerIsRefusedThenTheEnrolledOneReleases) {
  START_RIG("enrolled");
  StoreLogin();
  auto verified = Verify();
  ASSERT_TRUE(WaitForSwipeDialog(kWait));
  Rig("scan finger-b", "sent");
  EXPECT_TRUE(WaitForSwipeText(1001, u"Unknown fingerprint, try again.", kWait));
  EXPECT_NE(verified.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  Rig("scan finger-b", "sent");
  // A scan that comes while the refused one's verification is stopped and the next is started
  // can be missed by the reader on a busy machine, as a person's swipe can: swipe again then.
  Rig("scan finger-a", "sent");
  for (int i = 0; i < 5 && verified.wait_for(std::chrono::seconds(5)) != std::future_status::ready; ++i)
    Rig("scan finger-a", "sent");
  ASSERT_TRUE(Ready(verified));
  EXPECT_EQ(verified.get(), kLogin);
}

// The reader's requests reach the dialog as hints, and the wait goes on after each.
TEST_F(Fingerprint, ReaderRequestsBecomeHints) {
  START_RIG("enrolled");
  StoreLogin();
  struct Case {
    const char* retry;  // the reader's retry code
    const char16_t* hint;
  };
  const Case cases[] = {
      {"1", u"Too short, swipe longer."},  // swipe too short
      {"0", u"Poor quality, try again."},  // scan again
      {"2", u"Too skewed, try again."},    // finger not centred
      {"1", u"Too short, swipe longer."},  // a hint replaces the one before
      {"3", u"Poor quality, try again."},  // lift the finger and scan again
  };
  auto verified = Verify();
  ASSERT_TRUE(WaitForSwipeDialog(kWait));
  for (const Case& c : cases) {
    Rig(std::string("retry ") + c.retry, "sent");
    EXPECT_TRUE(WaitForSwipeText(1001, c.hint, kWait)) << "retry " << c.retry;
  }
  EXPECT_NE(verified.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  Rig("scan finger-a", "sent");
  ASSERT_TRUE(Ready(verified));
  EXPECT_EQ(verified.get(), kLogin);
}

// Only the daemon that holds the claim speaks for the reader, and only the bus says who left it.
TEST_F(Fingerprint, WordsOfAnotherPeerAreIgnored) {
  START_RIG("enrolled");
  StoreLogin();
  auto verified = Verify();
  ASSERT_TRUE(WaitForSwipeDialog(kWait));
  Rig("open", "open");
  Rig("forge-match", "forged");
  // The daemon's own word comes after the forged ones.
  OnlyOurScanReleases(verified);
}

TEST_F(Fingerprint, CancelLeavesTheFilesAndTheReaderAlone) {
  START_RIG("enrolled");
  StoreLogin();
  std::string kept = ReadFile(loginFile_);

  // A store of another login, cancelled while the reader waits.
  auto stored = Store(u"mallory|other");
  ASSERT_TRUE(WaitForSwipeDialog(kWait));
  Rig("open", "open");
  ASSERT_TRUE(PressSwipeCancel());
  ASSERT_TRUE(Ready(stored));
  EXPECT_FALSE(stored.get());
  EXPECT_EQ(ReadFile(loginFile_), kept);

  // A verify, closed while the reader waits.
  auto verified = Verify();
  ASSERT_TRUE(WaitForSwipeDialog(kWait));
  Rig("open", "open");
  ASSERT_TRUE(PressSwipeClose());
  ASSERT_TRUE(Ready(verified));
  EXPECT_EQ(verified.get(), u"");
  EXPECT_EQ(ReadFile(loginFile_), kept);
  // The verification was stopped and the reader released.
  EXPECT_EQ(Rig("claimable", "claimable"), "claimable yes");

  // The stored login is still the first one.
  auto again = Verify();
  ASSERT_TRUE(WaitForSwipeDialog(kWait));
  Rig("scan finger-a", "sent");
  ASSERT_TRUE(Ready(again));
  EXPECT_EQ(again.get(), kLogin);
}

// Runs |hook| just before the worker claims the reader, for the life of the object.
class ClaimingHook {
 public:
  explicit ClaimingHook(std::function<void()> hook) {
    platform::fingerprint_reader::testing::OnClaiming(std::move(hook));
  }
  ~ClaimingHook() { platform::fingerprint_reader::testing::OnClaiming({}); }
};

// Another client of the bus verifies the enrolled finger right before our claim: that match is
// not ours and releases nothing; only a finger scanned for our own verification does.
TEST_F(Fingerprint, AnotherClientsVerificationBeforeOurClaimReleasesNothing) {
  START_RIG("enrolled");
  StoreLogin();
  std::promise<std::string> other;
  auto otherDone = other.get_future();
  ClaimingHook hook([&] { other.set_value(Rig("other-verify", "verified")); });
  Pending<std::u16string> verified(Verify());
  ASSERT_TRUE(Ready(otherDone));
  ASSERT_EQ(otherDone.get(), "verified verify-match");
  OnlyOurScanReleases(verified);
}

// The reader's failures end the verification and never count as a match: the daemon reports
// them as verify-unknown-error (most device errors) or verify-disconnected (a protocol error).
TEST_F(Fingerprint, ReaderFailuresEndTheVerificationWithoutAMatch) {
  START_RIG("enrolled");
  StoreLogin();
  std::string kept = ReadFile(loginFile_);
  const char* codes[] = {"0", "1", "5", "6", "10"};
  for (const char* code : codes) {
    SCOPED_TRACE(std::string("ERROR ") + code);
    Pending<std::u16string> verified(Verify());
    ASSERT_TRUE(WaitForSwipeDialog(kWait));
    Rig(std::string("error ") + code, "sent");
    EXPECT_TRUE(WaitForSwipeText(1001, u"Fingerprint identification failed.", kWait));
    ASSERT_TRUE(Ready(verified));
    EXPECT_EQ(verified.get(), u"");
    EXPECT_EQ(ReadFile(loginFile_), kept);
    EXPECT_EQ(Rig("claimable", "claimable"), "claimable yes");
  }
}

// Cancel ends a verification the reader would keep waiting on for an hour, and the reader is
// released at once: a finger offered afterwards reaches nobody.
TEST_F(Fingerprint, CancelEndsTheWaitAndAScanAfterwardsReleasesNothing) {
  START_RIG("enrolled");
  StoreLogin();
  std::string kept = ReadFile(loginFile_);
  platform::fingerprint_reader::testing::OverrideIdleLimit(3'600'000);
  struct Case {
    bool store;
    bool closeBox;
  };
  for (Case c : {Case{true, false}, Case{false, false}, Case{false, true}}) {
    SCOPED_TRACE(std::string(c.store ? "store" : "verify") + (c.closeBox ? ", closed" : ", cancelled"));
    Pending<std::u16string> pending(StoreOrVerify(c.store));
    ASSERT_TRUE(WaitForSwipeDialog(kWait));
    Rig("open", "open");
    ASSERT_TRUE(c.closeBox ? PressSwipeClose() : PressSwipeCancel());
    ASSERT_TRUE(Ready(pending)) << "only the cancel could end this wait";
    EXPECT_EQ(pending.get(), u"");
    EXPECT_EQ(Rig("scan-once finger-a", "scan-once"), "scan-once closed");
    EXPECT_EQ(ReadFile(loginFile_), kept);
    EXPECT_EQ(Rig("claimable", "claimable"), "claimable yes");
  }
  platform::fingerprint_reader::testing::OverrideIdleLimit(0);
}

// A Cancel that comes before the worker has claimed the reader: nothing is claimed, stored or
// released, whatever the reader sees later.
TEST_F(Fingerprint, CancelBeforeTheClaimStoresAndReleasesNothing) {
  START_RIG("enrolled");
  StoreLogin();
  std::string kept = ReadFile(loginFile_);
  ClaimingHook hook([] { EXPECT_TRUE(WaitForSwipeDialog(kWait) && PressSwipeCancel()); });
  for (bool store : {true, false}) {
    SCOPED_TRACE(store ? "store" : "verify");
    Pending<std::u16string> pending(StoreOrVerify(store));
    ASSERT_TRUE(Ready(pending));
    EXPECT_EQ(pending.get(), u"");
    EXPECT_EQ(Rig("scan-once finger-a", "scan-once"), "scan-once closed");
    EXPECT_EQ(ReadFile(loginFile_), kept);
    EXPECT_EQ(Rig("claimable", "claimable"), "claimable yes");
  }
}

// The sealed login must fit the 4,096-byte result slot whole. A login whose sealed form would
// not is refused before any dialog and before the stored file is touched; the largest that fits
// is stored and released whole.
TEST_F(Fingerprint, LoginTooLargeForTheResultSlotIsRefusedBeforeTheFile) {
  START_RIG("enrolled");
  StoreLogin();
  std::string kept = ReadFile(loginFile_);
  // Sealed: base64 of a 29-byte frame around the UTF-8 text and its terminating zero; 3,039
  // characters give 4,092 characters, 3,040 give 4,096 (no room for the slot's zero).
  const std::u16string tooLarge(3040, u'x');
  {
    std::atomic<bool> claiming{false};
    ClaimingHook hook([&claiming] {
      claiming = true;
      EXPECT_TRUE(WaitForSwipeDialog(kWait) && PressSwipeCancel());
    });
    auto refused = Store(tooLarge);
    ASSERT_TRUE(Ready(refused));
    EXPECT_FALSE(refused.get());
    EXPECT_FALSE(claiming);
    EXPECT_EQ(ReadFile(loginFile_), kept);
  }

  // A stored text the slot cannot hold whole (left by an older version, say) is not released.
  std::u16string sealed = unlock::protect_unlock_text(tooLarge, unlock::UNLOCK_ENTROPY);
  ASSERT_EQ(sealed.size(), 4096u);
  std::ofstream(loginFile_, std::ios::binary | std::ios::trunc) << text::Utf16ToUtf8(sealed);
  auto notReleased = Verify();
  ASSERT_TRUE(WaitForSwipeDialog(kWait));
  Rig("scan finger-a", "sent");
  ASSERT_TRUE(Ready(notReleased));
  EXPECT_EQ(notReleased.get(), u"");

  const std::u16string largest(3039, u'y');
  auto stored = Store(largest);
  ASSERT_TRUE(WaitForSwipeDialog(kWait));
  Rig("scan finger-a", "sent");
  ASSERT_TRUE(Ready(stored));
  EXPECT_TRUE(stored.get());
  auto verified = Verify();
  ASSERT_TRUE(WaitForSwipeDialog(kWait));
  Rig("scan finger-a", "sent");
  ASSERT_TRUE(Ready(verified));
  EXPECT_EQ(verified.get(), largest);
}

// Store and verify leave no copy of the default login in a freed heap block: every copy is wiped,
// not only released. The login handed in and the one released are the caller's.
TEST_F(Fingerprint, StoreAndVerifyLeaveNoUnwipedCopiesOfTheLogin) {
  START_RIG("enrolled");
  const std::u16string login = u"carol@example.org|a default login long enough for the heap \u00e9";
  std::u16string released;
  size_t found;
  {
    Pending<bool> stored(std::future<bool>{});
    Pending<std::u16string> verified(std::future<std::u16string>{});
    test::FreedSecrets watch(login);
    stored = Pending<bool>(
        std::async(std::launch::async, [&login] { return unlock::winbio_store_data(login, u"", u"", u""); }));
    ASSERT_TRUE(WaitForSwipeDialog(kWait));
    Rig("scan finger-a", "sent");
    ASSERT_TRUE(Ready(stored));
    ASSERT_TRUE(stored.get());
    verified = Pending<std::u16string>(Verify());
    ASSERT_TRUE(WaitForSwipeDialog(kWait));
    Rig("scan finger-a", "sent");
    ASSERT_TRUE(Ready(verified));
    released = verified.get();
    found = watch.Count();
  }
  EXPECT_EQ(released, login);
  EXPECT_EQ(found, 0u);
  crypto::WipeU16(released);

  // The same through the component's methods: the host strings in and out are the caller's.
  host::nsCStringContainer in, none, out;
  for (host::nsCStringContainer* c : {&in, &none, &out}) host::NS_CStringContainerInit(*c);
  std::string utf8 = text::Utf16ToUtf8(login);
  host::NS_CStringSetData(in, utf8.data(), static_cast<uint32_t>(utf8.size()));
  {
    Pending<bool> stored(std::future<bool>{});
    Pending<bool> verified(std::future<bool>{});
    test::FreedSecrets watch(login);
    stored = Pending<bool>(std::async(std::launch::async, [&] {
      host::PRBool ret = 0;
      host::ServiceCore.zephlock::winbio_store_data(in, none, none, none, &ret);
      return ret != 0;
    }));
    ASSERT_TRUE(WaitForSwipeDialog(kWait));
    Rig("scan finger-a", "sent");
    ASSERT_TRUE(Ready(stored));
    ASSERT_TRUE(stored.get());
    verified = Pending<bool>(std::async(std::launch::async, [&] {
      return host::ServiceCore.zephlock::winbio_verify_user(none, none, none, none, out) == host::NS_OK;
    }));
    ASSERT_TRUE(WaitForSwipeDialog(kWait));
    Rig("scan finger-a", "sent");
    ASSERT_TRUE(Ready(verified));
    EXPECT_TRUE(verified.get());
    found = watch.Count();
  }
  EXPECT_EQ(found, 0u);
  const char* data = nullptr;
  uint32_t n = host::NS_CStringGetData(out, &data);
  EXPECT_EQ(std::string(data, n), utf8);
  for (host::nsCStringContainer* c : {&in, &none, &out}) host::NS_CStringContainerFinish(*c);
  crypto::WipeString(utf8);
}

// A reader that says nothing for a while ends the wait and is released: on Linux no user could
// press Cancel, and a claimed reader is closed to everyone else.
TEST_F(Fingerprint, SilentReaderEndsTheWaitAndIsReleased) {
  START_RIG("enrolled");
  StoreLogin();
  platform::fingerprint_reader::testing::OverrideIdleLimit(500);
  auto verified = Verify();
  bool ended = Ready(verified);
  platform::fingerprint_reader::testing::OverrideIdleLimit(0);
  ASSERT_TRUE(ended);
  EXPECT_EQ(verified.get(), u"");
  EXPECT_EQ(Rig("claimable", "claimable"), "claimable yes");
}

TEST_F(Fingerprint, DaemonKilledDuringVerifyReleasesNothing) {
  START_RIG("enrolled");
  StoreLogin();
  auto verified = Verify();
  ASSERT_TRUE(WaitForSwipeDialog(kWait));
  Rig("open", "open");
  Rig("kill", "killed");
  ASSERT_TRUE(Ready(verified)) << "the verify did not end when the daemon went away";
  EXPECT_EQ(verified.get(), u"");
  EXPECT_FALSE(SwipeDialogShown());
  EXPECT_FALSE(ReadFile(loginFile_).empty());
}

// Without a daemon, a reader or a bus every operation answers its failure value at once and
// shows no dialog, even with a stored login in place.
TEST_F(Fingerprint, NoDaemonReaderOrBusAnswersTheFailureValues) {
  std::ofstream(loginFile_, std::ios::binary) << "a stored login";
  const char* modes[] = {"no-daemon", "no-reader", "no-bus"};
  for (const char* mode : modes) {
    SCOPED_TRACE(mode);
    if (std::string(mode) == "no-bus") {
      setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + root_.Join("no-bus")).c_str(), 1);
    } else {
      if (rigStarted_) {
        rig_->WriteLine("quit");
        ASSERT_EQ(rig_->Wait(kWait), 0);
        rigStarted_ = false;
      }
      START_RIG(mode);
    }
    Pending<std::tuple<bool, bool, bool, bool, std::u16string>> all(std::async(std::launch::async, [] {
      return std::make_tuple(unlock::winbio_supported(), unlock::winbio_has_fingerprints(), unlock::winbio_has_data(),
                             unlock::winbio_store_data(kLogin, u"", u"", u""),
                             unlock::winbio_verify_user(u"", u"", u""));
    }));
    ASSERT_TRUE(Ready(all)) << "an operation hung";
    auto [supported, fingers, data, stored, released] = all.get();
    EXPECT_FALSE(supported);
    EXPECT_FALSE(fingers);
    EXPECT_FALSE(data);
    EXPECT_FALSE(stored);
    EXPECT_EQ(released, u"");
    EXPECT_FALSE(SwipeDialogShown());
    EXPECT_EQ(ReadFile(loginFile_), "a stored login");
  }
}

// The enrolment tool: the desktop's settings when installed, else the daemon's tool in a
// terminal; found on PATH (absolute folders only), nothing started when there is none.
TEST(FingerprintEnrolment, StartsTheFirstInstalledTool) {
  struct Case {
    std::vector<std::string> installed;
    bool relativeFolder;
    const char* started;  // the command line seen by the tool, or null: nothing starts
  };
  const Case cases[] = {
      {{"gnome-control-center", "systemsettings"}, false, "gnome-control-center user-accounts"},
      {{"systemsettings", "x-terminal-emulator", "fprintd-enroll"}, false, "systemsettings kcm_users"},
      {{"x-terminal-emulator", "fprintd-enroll"}, false, "x-terminal-emulator -e fprintd-enroll"},
      {{"x-terminal-emulator"}, false, nullptr},
      {{"fprintd-enroll"}, false, nullptr},
      {{}, false, nullptr},
      {{"gnome-control-center"}, true, nullptr},
  };
  const char* path = std::getenv("PATH");
  std::string savedPath = path ? path : "";
  for (const Case& c : cases) {
    TempDir dir;
    std::string bin = dir.Join("bin"), record = dir.Join("started");
    mkdir(bin.c_str(), 0700);
    for (const std::string& tool : c.installed) {
      std::string file = bin + "/" + tool;
      std::ofstream(file) << "#!/bin/sh\necho \"${0##*/} $*\" >> '" << record << "'\n";
      chmod(file.c_str(), 0700);
    }
    SCOPED_TRACE(c.started ? c.started : "nothing");
    // A relative folder on PATH names the same tools through the current folder.
    std::string cwd = std::filesystem::current_path().string();
    if (c.relativeFolder) std::filesystem::current_path(dir.path());
    setenv("PATH", c.relativeFolder ? "bin" : bin.c_str(), 1);
    bool started = unlock::winbio_launch_enrollment();
    setenv("PATH", savedPath.c_str(), 1);
    if (c.relativeFolder) std::filesystem::current_path(cwd);
    EXPECT_EQ(started, c.started != nullptr);
    if (!c.started) continue;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    while (ReadFile(record).empty() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFile(record), std::string(c.started) + "\n");
  }
}

}  // namespace
}  // namespace zl::test
