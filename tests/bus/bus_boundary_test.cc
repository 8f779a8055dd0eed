// The Linux bus in a hostile local environment: objects and folders that somebody else made or
// left open under the bus's names, names that try to leave their folder, and a peer of another
// user on either end of a connection. Each case must be refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "bus/bus_state.h"
#include "bus/message_format.h"
#include "bus/shared_table.h"
#include "platform/bus_endpoint.h"
#include "platform/ipc_names_posix.h"
#include "platform/session_identity.h"
#include "platform/shared_memory.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_environment.h"
#include "zlxpcom.h"

namespace zl::bus {
namespace {

// The unprivileged user the root-only cases become ("nobody" on Debian).
constexpr uid_t kStranger = 65534;

const zl_wchar* W(const std::u16string& s) { return reinterpret_cast<const zl_wchar*>(s.c_str()); }

TEST(BusNames, EscapeKeepsEveryNameInsideOnePathComponent) {
  struct Row {
    const char16_t* name;
    const char* leaf;
  };
  const Row rows[] = {
      {u"plain-Name_1.x", "plain-Name_1.x"},
      {u"a/b", "a%2Fb"},
      {u"../../etc/passwd", "..%2F..%2Fetc%2Fpasswd"},
      {u"50%", "50%25"},
      {u"%2F", "%252F"},
      {u".", "%2E"},
      {u"..", "%2E."},
      {u"Local\\x", "Local%5Cx"},
      {u"a b", "a%20b"},
      {u"\u00e9", "%C3%A9"},
      {u"", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(platform::posix::Escape(r.name), r.leaf) << r.leaf;
}

// Fresh names per test; the bus's objects carry the run's suffix.
class HostileLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    std::string tag = std::to_string(getpid()) + "_" + std::to_string(counter++);
    mutex_ = "ZLHOSTILE_M_" + tag;
    data_ = "ZLHOSTILE_D_" + tag;
    mutexW_ = Utf8ToUtf16(mutex_);
    dataW_ = Utf8ToUtf16(data_);
    ASOSetupGlobals(W(mutexW_), W(dataW_));
    platform::testing::OverrideConsoleSession(platform::kNoSession);
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    savedRuntime_ = rt ? rt : "";
  }
  void TearDown() override {
    ASOUninitialize();
    platform::CloseSharedMapping(&State().tableMapping);
    State().table = nullptr;
    zl::test::RemoveBusObjects(mutex_, data_);
    zl::test::SetEnv("XDG_RUNTIME_DIR", savedRuntime_);
    platform::testing::OverrideSystemUser(-1);
    platform::testing::OverrideServiceEndpointDir("");
  }
  std::string LockObject() const {
    return "/zl-" + std::to_string(geteuid()) + "-M-" + mutex_ + zl::test::BusNameSuffix();
  }
  std::string TableObject() const {
    return "/zl-" + std::to_string(geteuid()) + "-L-" + data_ + zl::test::BusNameSuffix();
  }
  // Makes the shared-memory object |path| of |size| bytes with |mode|, owned by |owner|; with
  // |readyAt| a 32-bit 1 at that offset (a lock that looks initialised by its creator).
  static void Plant(const std::string& path, size_t size, mode_t mode, uid_t owner, long readyAt = -1) {
    int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    if (readyAt >= 0) {
      const uint32_t one = 1;
      ASSERT_EQ(pwrite(fd, &one, sizeof one, readyAt), static_cast<ssize_t>(sizeof one));
    }
    ASSERT_EQ(fchmod(fd, mode), 0);
    if (owner != geteuid()) {
      ASSERT_EQ(fchown(fd, owner, static_cast<gid_t>(-1)), 0);
    }
    close(fd);
  }
  std::string mutex_, data_, savedRuntime_;
  std::u16string mutexW_, dataW_;
};

struct Planted {
  const char* what;
  mode_t mode;
  bool otherOwner;
};
const Planted kPlanted[] = {{"mode 0644", 0644, false}, {"mode 0660", 0660, false}, {"another owner", 0600, true}};

// A table somebody else made under our name: nobody joins through it (code 12).
TEST_F(HostileLocal, APlantedTableIsRefused) {
  for (const Planted& p : kPlanted) {
    SCOPED_TRACE(p.what);
    if (p.otherOwner && geteuid() != 0) continue;  // only root can give an object away
    Plant(TableObject(), kTableSize, p.mode, p.otherOwner ? kStranger : geteuid());
    EXPECT_EQ(ASOInitialize(W(u"victim"), nullptr, 0), 12);
    EXPECT_EQ(State().table, nullptr);
    ASSERT_EQ(shm_unlink(TableObject().c_str()), 0) << "the planted table was left alone";
  }
  EXPECT_EQ(ASOInitialize(W(u"victim"), nullptr, 0), 0) << "our own table works";
}

// A lock somebody else made under our name: no export runs under it.
TEST_F(HostileLocal, APlantedLockIsRefused) {
  for (const Planted& p : kPlanted) {
    SCOPED_TRACE(p.what);
    if (p.otherOwner && geteuid() != 0) continue;
    // Every round needs a lock name that was never opened: the bus keeps the ones it opened.
    mutex_ += "x";
    mutexW_ = Utf8ToUtf16(mutex_);
    ASOSetupGlobals(W(mutexW_), W(dataW_));
    // A process-shared lock as its creator leaves it: a zeroed mutex, then the ready flag.
    Plant(LockObject(), 64, p.mode, p.otherOwner ? kStranger : geteuid(), sizeof(pthread_mutex_t));
    EXPECT_EQ(ASOInitialize(W(u"victim"), nullptr, 0), ASO_ERROR_LOCK_TIMEOUT);
    EXPECT_EQ(ASONumClients(), -1);
    shm_unlink(LockObject().c_str());
  }
}

// The per-user endpoint folder must be the user's own and writable by nobody else.
TEST_F(HostileLocal, AnEndpointFolderOthersCanWriteIsRefused) {
  struct Row {
    const char* what;
    mode_t mode;
    bool otherOwner;
    int32_t code;
  };
  const Row rows[] = {{"0777", 0777, false, 14},
                      {"0770", 0770, false, 14},
                      {"0700 of another user", 0700, true, 14},
                      {"0700", 0700, false, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.otherOwner && geteuid() != 0) continue;
    zl::test::TempDir runtime;
    std::string dir = runtime.Join("zlxpcom-bus");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chmod(dir.c_str(), r.mode), 0);
    if (r.otherOwner) {
      ASSERT_EQ(chown(dir.c_str(), kStranger, static_cast<gid_t>(-1)), 0);
    }
    zl::test::SetEnv("XDG_RUNTIME_DIR", runtime.path());
    EXPECT_EQ(ASOInitialize(W(u"victim"), nullptr, 0), r.code);
    ASOUninitialize();
    zl::test::SetEnv("XDG_RUNTIME_DIR", savedRuntime_);
  }
}

// A peer of another user is refused whichever end it is on. Needs root, to become that user.
class ForeignUser : public HostileLocal {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
    HostileLocal::SetUp();
    platform::testing::OverrideSystemUser(0);  // a plain participant, whatever it runs as
  }
  // A folder the stranger can reach (and, for its own listener, write into).
  static void OpenTo(const zl::test::TempDir& d, bool strangerOwns) {
    ASSERT_EQ(chmod(d.path().c_str(), 0755), 0);
    if (strangerOwns) {
      ASSERT_EQ(chown(d.path().c_str(), kStranger, kStranger), 0);
    }
  }
};

TEST_F(ForeignUser, ItsConnectionToOurEndpointIsRefused) {
  // Both ways a listener takes connections: Accept, and the shared wait the bus's threads use.
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "NextReady" : "Accept");
    zl::test::TempDir dir;
    OpenTo(dir, false);
    platform::testing::OverrideServiceEndpointDir(dir.path());
    // The service's endpoint: the one socket other users can reach; the peer check decides.
    auto listener = platform::ListenEndpoint(u"ASOGLOBALSERVICE");
    ASSERT_TRUE(listener);
    zl::test::ChildProcess stranger;
    ASSERT_TRUE(stranger.Start(zl::test::ProgramPath("bus_stranger"),
                               {std::to_string(kStranger), "connect", platform::EndpointPath(u"ASOGLOBALSERVICE")}));
    std::string line;
    ASSERT_TRUE(stranger.WaitFor("connected", &line, 20000));
    platform::StopSignal stop;
    if (shared) {
      std::shared_ptr<platform::BusConnection> conn;
      EXPECT_EQ(listener->NextReady(stop, &conn), platform::AcceptResult::kRefusedPeer);
      EXPECT_FALSE(conn);
    } else {
      std::unique_ptr<platform::BusConnection> conn;
      EXPECT_EQ(listener->Accept(stop, &conn), platform::AcceptResult::kRefusedPeer);
      EXPECT_FALSE(conn);
    }
    EXPECT_TRUE(stranger.WaitFor("closed", &line, 20000)) << "the refused connection stays open";
    stranger.Wait(20000);
  }
}

TEST_F(ForeignUser, OurConnectionToItsEndpointIsRefused) {
  zl::test::TempDir dir;
  OpenTo(dir, true);
  platform::testing::OverrideServiceEndpointDir(dir.path());
  zl::test::ChildProcess stranger;
  ASSERT_TRUE(stranger.Start(zl::test::ProgramPath("bus_stranger"),
                             {std::to_string(kStranger), "listen", platform::EndpointPath(u"ASOGLOBALSERVICE")}));
  std::string line;
  ASSERT_TRUE(stranger.WaitFor("listening", &line, 20000));
  platform::StopSignal stop;
  std::unique_ptr<platform::BusConnection> conn;
  EXPECT_EQ(platform::ConnectEndpoint(u"ASOGLOBALSERVICE", 5000, stop, &conn), platform::ConnectResult::kRefusedPeer);
  EXPECT_FALSE(conn);
  stranger.Wait(20000);
}

}  // namespace
}  // namespace zl::bus
