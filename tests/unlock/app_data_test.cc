// The app data folder, its unlock files and the sealed unlock texts, against the real folders,
// files and data protection of the platform.
#include "unlock/app_data.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <memory>

#include "crypto/secure_wipe.h"
#include "freed_secrets.h"
#include "local_app_data.h"
#include "platform/app_files.h"
#include "platform/known_folders.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "text/utf.h"

namespace zl::unlock {
namespace {

namespace fs = std::filesystem;
using text::Utf16ToUtf8;
using text::Utf8ToUtf16;

std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }
std::string Sep() { return std::string(1, static_cast<char>(platform::PathSeparator())); }

// Reads the file directly, not through the code under test. A file that cannot be opened gives "",
// the same as an empty one.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A private local application data folder: <tmp>/AppData/Local beside an existing LocalLow
// where the system has low-integrity folders, <tmp>/data elsewhere.
class AppDataTest : public ::testing::Test {
 protected:
  // local_ is what the platform is told, expected_ the folder the lookup should answer with. The
  // last element, Zephlock, is left for the code under test to create.
  void SetUp() override {
    if (test::HasLowIntegrityFolders()) {
      fs::create_directories(fs::path(tmp_.path()) / "AppData" / "Local");
      fs::create_directories(fs::path(tmp_.path()) / "AppData" / "LocalLow");
      local_ = tmp_.Join("AppData") + Sep() + "Local";
      expected_ = tmp_.Join("AppData") + Sep() + "LocalLow" + Sep() + "Zephlock" + Sep();
    } else {
      fs::create_directories(fs::path(tmp_.path()) / "data");
      local_ = tmp_.Join("data");
      expected_ = local_ + Sep() + "Zephlock" + Sep();
    }
    env_ = std::make_unique<test::ScopedLocalAppData>(local_);
  }
  // Ends the redirection while the temporary folder still exists.
  void TearDown() override { env_.reset(); }

  // A failed lookup is recorded as a test failure but does not stop the test; the text is returned
  // either way.
  std::string Folder() {
    std::u16string f;
    EXPECT_TRUE(get_app_data_folder(&f));
    return Utf16ToUtf8(f);
  }

  test::TempDir tmp_;
  std::string local_;
  std::string expected_;
  std::unique_ptr<test::ScopedLocalAppData> env_;
};

TEST_F(AppDataTest, FolderIsCreatedBesideLocalAndEndsWithSeparator) {
  EXPECT_EQ(Folder(), expected_);
  EXPECT_TRUE(fs::is_directory(expected_));
  // The second lookup finds the folder it made.
  EXPECT_EQ(Folder(), expected_);
}

TEST_F(AppDataTest, MissingLowIntegrityFolderMeansNoFolderAtAll) {
  if (!test::HasLowIntegrityFolders()) GTEST_SKIP() << "no low-integrity folders here";
  fs::remove_all(fs::path(tmp_.path()) / "AppData" / "LocalLow");
  // A file in the plain Local folder is not used as a fallback.
  fs::create_directories(fs::path(local_) / "Zephlock");
  // The bait: a login file where a fallback to plain Local would find it.
  std::ofstream(local_ + Sep() + "Zephlock" + Sep() + Utf16ToUtf8(DEFAULT_LOGIN_FILE)) << "x";
  std::u16string f;
  EXPECT_FALSE(get_app_data_folder(&f));
  // A failed lookup still fills its output, with the temporary folder, so callers must go by the
  // returned bool.
  EXPECT_EQ(f, platform::TempFolder());
  EXPECT_FALSE(app_file_exists(DEFAULT_LOGIN_FILE));
  EXPECT_EQ(read_app_file(DEFAULT_LOGIN_FILE), u"");
  write_app_file(HANDOFF_FILE, u"text");
  // write_app_file returns nothing, so the test looks for the file it must not have made.
  EXPECT_FALSE(fs::exists(fs::path(local_) / "Zephlock" / Utf16ToUtf8(HANDOFF_FILE)));
}

// Here "Local" occurs inside the path but is not its last element, so no Low variant is expected
// and the folder goes directly under the given base.
TEST_F(AppDataTest, LocalInsideThePathIsUsedUnchanged) {
  if (!test::HasLowIntegrityFolders()) GTEST_SKIP() << "no low-integrity folders here";
  std::string base = tmp_.Join("Local Settings") + Sep() + "Application Data";
  fs::create_directories(base);
  // Overrides the fixture's redirection for this test only and is undone before TearDown runs.
  test::ScopedLocalAppData other(base);
  EXPECT_EQ(Folder(), base + Sep() + "Zephlock" + Sep());
}

TEST_F(AppDataTest, FileInTheWayMakesEveryOperationANoOp) {
  // Drops the trailing separator, so that the path can name a file: .../data/Zephlock/ becomes
  // .../data/Zephlock.
  std::string where = expected_.substr(0, expected_.size() - 1);
  std::ofstream(where) << "not a folder";
  std::u16string f;
  EXPECT_FALSE(get_app_data_folder(&f));
  EXPECT_EQ(f, platform::TempFolder());
  write_app_file(DEFAULT_LOGIN_FILE, u"text");
  EXPECT_FALSE(store_app_file(DEFAULT_LOGIN_FILE, u"text"));
  EXPECT_FALSE(app_file_exists(DEFAULT_LOGIN_FILE));
  EXPECT_EQ(read_app_file(DEFAULT_LOGIN_FILE), u"");
  delete_default_login();
  // The write, store and delete calls above must have left the obstacle untouched.
  EXPECT_EQ(FileBytes(where), "not a folder");
}

TEST_F(AppDataTest, FolderOfOthersIsRefusedOnLinux) {
  if (test::HasLowIntegrityFolders()) GTEST_SKIP() << "folder rights are the system's here";
  std::string where = expected_.substr(0, expected_.size() - 1);
  fs::create_directory(where);
  // This adds up to 0755: readable by others, though writable by the owner alone, and still
  // refused.
  fs::permissions(where, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  std::u16string f;
  EXPECT_FALSE(get_app_data_folder(&f));
  fs::permissions(where, fs::perms::owner_all);
  EXPECT_TRUE(get_app_data_folder(&f));
  // With the folder gone, the next lookup creates it again, and the mode check shows that it is
  // made as 0700.
  fs::remove(where);
  EXPECT_TRUE(get_app_data_folder(&f));
  EXPECT_EQ(fs::status(where).permissions() & fs::perms::all, fs::perms::owner_all);
}

#if !defined(_WIN32)
// The folder must be a real folder of the user's that nobody else may enter, read or write:
// anything else makes every operation a no-op that touches nothing.
TEST_F(AppDataTest, FolderOfAnotherModeOwnerOrThroughALinkIsRefused) {
  std::string where = expected_.substr(0, expected_.size() - 1);
  // The link's target is itself a proper 0700 folder, so in the link case a refusal can only come
  // from the link.
  std::string elsewhere = tmp_.Join("elsewhere");
  struct Case {
    const char* name;
    mode_t mode;  // the folder's mode (0: no folder, a link to |elsewhere|)
    uid_t owner;  // -1: ours
    // One flag drives the whole row: the lookup, storing, reading and the existence check must all
    // agree with it.
    bool accepted;
  };
  // chown takes -1 as "leave unchanged"; here it marks the rows that need no change of owner.
  const uid_t ours = static_cast<uid_t>(-1);
  const Case cases[] = {
      {"0700", 0700, ours, true},
      {"0710", 0710, ours, false},
      {"0701", 0701, ours, false},
      {"0720", 0720, ours, false},
      {"0702", 0702, ours, false},
      {"0740", 0740, ours, false},
      {"0704", 0704, ours, false},
      {"0777", 0777, ours, false},
      {"link to a 0700 folder", 0, ours, false},
      {"another owner", 0700, 65534, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner != ours && geteuid() != 0) continue;  // only the superuser can give a folder away
    // Each row starts afresh. remove_all on a link removes the link and not the folder behind it,
    // which is why elsewhere is removed separately.
    fs::remove_all(where);
    fs::remove_all(elsewhere);
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    if (c.mode) {
      ASSERT_EQ(mkdir(where.c_str(), 0700), 0);
      // mkdir's mode is reduced by the umask, chmod's is not: under umask 022, mkdir with 0777
      // would give 0755 and the row would test another mode.
      ASSERT_EQ(chmod(where.c_str(), c.mode), 0);
      if (c.owner != ours) {
        ASSERT_EQ(chown(where.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
      }
    } else {
      ASSERT_EQ(symlink(elsewhere.c_str(), where.c_str()), 0);
    }
    // The file is planted through the real folder, so it exists whether or not the code accepts
    // the way to it.
    std::string folder = c.mode ? where : elsewhere;
    std::ofstream(folder + "/" + Utf16ToUtf8(DEFAULT_LOGIN_FILE)) << "kept";
    std::u16string f;
    EXPECT_EQ(get_app_data_folder(&f), c.accepted);
    EXPECT_EQ(store_app_file(HANDOFF_FILE, u"new"), c.accepted);
    EXPECT_EQ(read_app_file(DEFAULT_LOGIN_FILE), c.accepted ? u"kept" : u"");
    EXPECT_EQ(app_file_exists(DEFAULT_LOGIN_FILE), c.accepted);
    // Called before the checks below, which prove that in a refused folder the login file survives
    // the deletion too.
    delete_default_login();
    if (!c.accepted) {
      EXPECT_EQ(f, platform::TempFolder());
      EXPECT_EQ(FileBytes(folder + "/" + Utf16ToUtf8(DEFAULT_LOGIN_FILE)), "kept");
      EXPECT_FALSE(fs::exists(folder + "/" + Utf16ToUtf8(HANDOFF_FILE)));
    }
    chmod(where.c_str(), 0700);
  }
  fs::remove_all(where);
}

// Unlock files are made private whatever the process's umask, and a link planted under a file's
// name is never followed: not to write through, not to read from.
TEST_F(AppDataTest, FilesAreMadePrivateAndNeverFollowedThroughALink) {
  // Makes the folder first, so that the umask change below affects only the file.
  ASSERT_EQ(Folder(), expected_);
  // With umask 0 nothing is masked away, so a mode of 0600 must come from the code itself.
  mode_t saved = umask(0);
  bool stored = store_app_file(DEFAULT_LOGIN_FILE, u"sealed text");
  // Restored before the assertion, because a failing ASSERT returns from the test and would leave
  // umask 0 for the tests after it.
  umask(saved);
  ASSERT_TRUE(stored);
  struct stat st;
  // lstat looks at the name itself; stat would follow a link and hide it from the S_ISREG check.
  ASSERT_EQ(lstat((expected_ + Utf16ToUtf8(DEFAULT_LOGIN_FILE)).c_str(), &st), 0);
  // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear as
  // well.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  std::string target = tmp_.Join("target");
  std::ofstream(target) << "someone else's";
  std::string link = expected_ + Utf16ToUtf8(HANDOFF_FILE);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(store_app_file(HANDOFF_FILE, u"through the link"));
  write_app_file(HANDOFF_FILE, u"through the link");
  EXPECT_EQ(read_app_file(HANDOFF_FILE), u"");
  EXPECT_EQ(FileBytes(target), "someone else's");
  // This call deletes the handoff name as well as the login file, so the target must outlive it.
  delete_default_login();
  EXPECT_EQ(FileBytes(target), "someone else's");
}
#endif

TEST_F(AppDataTest, FilesAreWholeUtf8WithoutMark) {
  // Holds characters of one, two, three and four UTF-8 bytes; the last one is a surrogate pair in
  // UTF-16.
  const std::u16string text = u"login \u00e9t\u00e9 \u4e2d \U0001F511";
  write_app_file(DEFAULT_LOGIN_FILE, text);
  EXPECT_TRUE(app_file_exists(DEFAULT_LOGIN_FILE));
  // Comparing the raw bytes proves that no byte order mark comes first, which reading back through
  // read_app_file could hide.
  EXPECT_EQ(FileBytes(expected_ + Utf16ToUtf8(DEFAULT_LOGIN_FILE)), Utf16ToUtf8(text));
  EXPECT_EQ(read_app_file(DEFAULT_LOGIN_FILE), text);
  // A shorter text replaces the file whole.
  EXPECT_TRUE(store_app_file(DEFAULT_LOGIN_FILE, u"ab"));
  EXPECT_EQ(read_app_file(DEFAULT_LOGIN_FILE), u"ab");
  // Larger than one read chunk.
  std::u16string big(5000, u'z');
  write_app_file(HANDOFF_FILE, big);
  EXPECT_EQ(read_app_file(HANDOFF_FILE), big);
  // Despite its name, it removes both files, as the two existence checks below show.
  delete_default_login();
  EXPECT_FALSE(app_file_exists(DEFAULT_LOGIN_FILE));
  EXPECT_FALSE(app_file_exists(HANDOFF_FILE));
  EXPECT_EQ(read_app_file(DEFAULT_LOGIN_FILE), u"");
}

// An empty text still creates the file. Reading gives "" for an empty and for a missing file
// alike, so only app_file_exists tells them apart.
TEST_F(AppDataTest, EmptyTextLeavesAnEmptyFile) {
  write_app_file(HANDOFF_FILE, u"");
  EXPECT_TRUE(app_file_exists(HANDOFF_FILE));
  EXPECT_EQ(fs::file_size(expected_ + Utf16ToUtf8(HANDOFF_FILE)), 0u);
  EXPECT_EQ(read_app_file(HANDOFF_FILE), u"");
}

// app_file_exists answers for the name and not for a readable file, so a caller must not take true
// as a promise that there is text.
TEST_F(AppDataTest, AFolderOfTheFileNameCountsAsExistingAndReadsEmpty) {
  ASSERT_EQ(Folder(), expected_);
  fs::create_directory(expected_ + Utf16ToUtf8(DEFAULT_LOGIN_FILE));
  EXPECT_TRUE(app_file_exists(DEFAULT_LOGIN_FILE));
  EXPECT_EQ(read_app_file(DEFAULT_LOGIN_FILE), u"");
  EXPECT_FALSE(store_app_file(DEFAULT_LOGIN_FILE, u"text"));
}

TEST_F(AppDataTest, ReadMeetingAnUnfinishedWriteIsEmpty) {
  write_app_file(DEFAULT_LOGIN_FILE, u"old text");
  {
    // The writer's block matters: its end closes the file, and only then does reading work again.
    platform::FileWriter writer;
    ASSERT_TRUE(writer.Open(U(expected_) + DEFAULT_LOGIN_FILE));
    ASSERT_TRUE(writer.Write("half"));
    // Neither the old text nor the part written so far may be returned while the writer is open,
    // though the file counts as existing.
    EXPECT_EQ(read_app_file(DEFAULT_LOGIN_FILE), u"");
    EXPECT_TRUE(app_file_exists(DEFAULT_LOGIN_FILE));
  }
  // Exactly "half", so opening the writer had already discarded the old text.
  EXPECT_EQ(read_app_file(DEFAULT_LOGIN_FILE), u"half");
}

TEST_F(AppDataTest, ProtectionOpensOnlyWithItsOwnEntropy) {
  const std::u16string plain = u"user\u00e9|p\u00e4ss";
  // Sealing and opening must use the same entropy. No entropy counts as a value of its own, and
  // the last row shows that a matching beginning is not enough.
  struct Case {
    std::string sealWith;
    std::string openWith;
    bool opens;
  } cases[] = {
      {UNLOCK_ENTROPY, UNLOCK_ENTROPY, true},
      {"", "", true},
      {UNLOCK_ENTROPY, "", false},
      {"", UNLOCK_ENTROPY, false},
      {UNLOCK_ENTROPY, UNLOCK_ENTROPY + "00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sealWith + " / " + c.openWith);
    std::u16string sealed = protect_unlock_text(plain, c.sealWith);
    ASSERT_FALSE(sealed.empty());
    // Sealed texts stay within the Base64 alphabet, so they can be stored as text or passed on a
    // command line, as SealedTextsCrossProcessesOfTheSameUser does.
    EXPECT_EQ(sealed.find_first_not_of(u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::u16string::npos);
    EXPECT_EQ(unprotect_unlock_text(sealed, c.openWith), c.opens ? plain : u"");
  }
  // Two sealings of one text differ.
  EXPECT_NE(protect_unlock_text(plain, UNLOCK_ENTROPY), protect_unlock_text(plain, UNLOCK_ENTROPY));
}

TEST_F(AppDataTest, ProtectionRefusesEmptyAndDamagedTexts) {
  // An empty result is the one sign of failure in both directions, so an empty text cannot be
  // sealed and told apart from an error.
  EXPECT_EQ(protect_unlock_text(u"", UNLOCK_ENTROPY), u"");
  EXPECT_EQ(unprotect_unlock_text(u"", UNLOCK_ENTROPY), u"");
  EXPECT_EQ(unprotect_unlock_text(u"not base64 at all!", UNLOCK_ENTROPY), u"");
  // Well-formed Base64 that is no sealed text, so the refusal has to come after decoding.
  EXPECT_EQ(unprotect_unlock_text(u"QUJDRA==", UNLOCK_ENTROPY), u"");
  std::u16string sealed = protect_unlock_text(u"secret", UNLOCK_ENTROPY);
  // Also guards the arithmetic below: with a shorter text, size() - 8 could wrap around.
  ASSERT_GT(sealed.size(), 20u);
  // Each changed character becomes another Base64 letter, A to B and others to A, and the last
  // four stay with any padding. The text therefore still decodes, and the damage must be caught in
  // the sealed bytes.
  std::u16string damaged = sealed;
  // The second half (sealed bytes and their check) overwritten.
  for (size_t i = sealed.size() / 2; i + 4 < sealed.size(); ++i) damaged[i] = damaged[i] == u'A' ? u'B' : u'A';
  EXPECT_EQ(unprotect_unlock_text(damaged, UNLOCK_ENTROPY), u"");
  // Eight characters are two whole Base64 groups, so the shortened text keeps a valid length and
  // fails for its content.
  EXPECT_EQ(unprotect_unlock_text(sealed.substr(0, sealed.size() - 8), UNLOCK_ENTROPY), u"");
}

// Four children in turn: one opens with the right entropy, one without any, one seals for this
// process to open, and one reports its folder. Each has its own block, so a child object is gone
// before the next starts.
TEST_F(AppDataTest, SealedTextsCrossProcessesOfTheSameUser) {
  const std::string plain = "across processes";
  std::u16string sealed = protect_unlock_text(U(plain), UNLOCK_ENTROPY);
  std::string line;
  {
    test::ChildProcess child;
    ASSERT_TRUE(child.Start(test::ProgramPath("unlock_child"), {"unprotect", UNLOCK_ENTROPY, Utf16ToUtf8(sealed)}));
    ASSERT_TRUE(child.WaitFor("R:", &line, 60000));
    EXPECT_EQ(line, "R:" + plain);
    EXPECT_EQ(child.Wait(60000), 0);
  }
  {
    test::ChildProcess child;
    // The "-" argument stands for no entropy, as the third child confirms: what it seals with "-"
    // opens here with "".
    ASSERT_TRUE(child.Start(test::ProgramPath("unlock_child"), {"unprotect", "-", Utf16ToUtf8(sealed)}));
    ASSERT_TRUE(child.WaitFor("R:", &line, 60000));
    // A refusal is a bare "R:" with exit code 0, so the line has to be compared and not just the
    // code.
    EXPECT_EQ(line, "R:");
    EXPECT_EQ(child.Wait(60000), 0);
  }
  {
    test::ChildProcess child;
    ASSERT_TRUE(child.Start(test::ProgramPath("unlock_child"), {"protect", "-", plain}));
    ASSERT_TRUE(child.WaitFor("R:", &line, 60000));
    // substr(2) removes the "R:" in front of the sealed text.
    EXPECT_EQ(unprotect_unlock_text(U(line.substr(2)), ""), U(plain));
    EXPECT_EQ(unprotect_unlock_text(U(line.substr(2)), UNLOCK_ENTROPY), u"");
    EXPECT_EQ(child.Wait(60000), 0);
  }
  {
    test::ChildProcess child;
    ASSERT_TRUE(child.Start(test::ProgramPath("unlock_child"), {"folder"}));
    ASSERT_TRUE(child.WaitFor("R:", &line, 60000));
    // The 1 reports a successful lookup. The path matches because the child sees the same
    // redirected folder.
    EXPECT_EQ(line, "R:1 " + expected_);
    EXPECT_EQ(child.Wait(60000), 0);
  }
}

// Sealing and opening a text leave no copy of it in a freed heap block: every copy is wiped, not
// only released. The opened text itself is the caller's, wiped here after the watch.
TEST_F(AppDataTest, SealingAndOpeningLeaveNoUnwipedCopies) {
  // The second text has ten characters and so takes 30 bytes in UTF-8, three for each UTF-16 unit.
  const std::u16string cases[] = {
      u"alice@example.org|a default login long enough for the heap",
      // Three UTF-8 bytes each: the converted text fills its buffer to the last byte.
      u"\u4e2d\u6587\u5bc6\u7801\u4e2d\u6587\u5bc6\u7801\u4e2d\u6587",
  };
  for (const std::u16string& plain : cases) {
    SCOPED_TRACE(Utf16ToUtf8(plain));
    // Declared outside the watched block, so the buffers they end up holding are still alive when
    // the count is taken.
    std::u16string sealed, opened;
    size_t found;
    {
      test::FreedSecrets watch(plain);
      sealed = protect_unlock_text(plain, UNLOCK_ENTROPY);
      opened = unprotect_unlock_text(sealed, UNLOCK_ENTROPY);
      // Counted before the comparisons, so that text copied by the test's own checks cannot add to
      // the number.
      found = watch.Count();
    }
    EXPECT_EQ(opened, plain);
    EXPECT_EQ(found, 0u);
    crypto::WipeU16(opened);
  }
}

TEST(UnlockConstants, AreThirtyTwoHexDigits) {
  for (const std::string& v : {Utf16ToUtf8(DEFAULT_LOGIN_FILE), Utf16ToUtf8(HANDOFF_FILE), UNLOCK_ENTROPY}) {
    EXPECT_EQ(v.size(), 32u);
    EXPECT_EQ(v.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos);
  }
  // Both files live in one folder, so equal names would make one overwrite the other.
  EXPECT_NE(DEFAULT_LOGIN_FILE, HANDOFF_FILE);
}

}  // namespace
}  // namespace zl::unlock
