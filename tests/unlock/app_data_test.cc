// The app data folder, its unlock files and the sealed unlock texts, against the real folders,
// files and data protection of the platform.
#include "unlock/app_data.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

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

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A private local application data folder: <tmp>/AppData/Local beside an existing LocalLow
// where the system has low-integrity folders, <tmp>/data elsewhere.
class AppDataTest : public ::testing::Test {
 protected:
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
  void TearDown() override { env_.reset(); }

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
  std::ofstream(local_ + Sep() + "Zephlock" + Sep() + Utf16ToUtf8(DEFAULT_LOGIN_FILE)) << "x";
  std::u16string f;
  EXPECT_FALSE(get_app_data_folder(&f));
  EXPECT_EQ(f, platform::TempFolder());
  EXPECT_FALSE(app_file_exists(DEFAULT_LOGIN_FILE));
  EXPECT_EQ(read_app_file(DEFAULT_LOGIN_FILE), u"");
  write_app_file(HANDOFF_FILE, u"text");
  EXPECT_FALSE(fs::exists(fs::path(local_) / "Zephlock" / Utf16ToUtf8(HANDOFF_FILE)));
}

TEST_F(AppDataTest, LocalInsideThePathIsUsedUnchanged) {
  if (!test::HasLowIntegrityFolders()) GTEST_SKIP() << "no low-integrity folders here";
  std::string base = tmp_.Join("Local Settings") + Sep() + "Application Data";
  fs::create_directories(base);
  test::ScopedLocalAppData other(base);
  EXPECT_EQ(Folder(), base + Sep() + "Zephlock" + Sep());
}

TEST_F(AppDataTest, FileInTheWayMakesEveryOperationANoOp) {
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
  EXPECT_EQ(FileBytes(where), "not a folder");
}

TEST_F(AppDataTest, FolderOfOthersIsRefusedOnLinux) {
  if (test::HasLowIntegrityFolders()) GTEST_SKIP() << "folder rights are the system's here";
  std::string where = expected_.substr(0, expected_.size() - 1);
  fs::create_directory(where);
  fs::permissions(where, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  std::u16string f;
  EXPECT_FALSE(get_app_data_folder(&f));
  fs::permissions(where, fs::perms::owner_all);
  EXPECT_TRUE(get_app_data_folder(&f));
  fs::remove(where);
  EXPECT_TRUE(get_app_data_folder(&f));
  EXPECT_EQ(fs::status(where).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(AppDataTest, FilesAreWholeUtf8WithoutMark) {
  const std::u16string text = u"login \u00e9t\u00e9 \u4e2d \U0001F511";
  write_app_file(DEFAULT_LOGIN_FILE, text);
  EXPECT_TRUE(app_file_exists(DEFAULT_LOGIN_FILE));
  EXPECT_EQ(FileBytes(expected_ + Utf16ToUtf8(DEFAULT_LOGIN_FILE)), Utf16ToUtf8(text));
  EXPECT_EQ(read_app_file(DEFAULT_LOGIN_FILE), text);
  // A shorter text replaces the file whole.
  EXPECT_TRUE(store_app_file(DEFAULT_LOGIN_FILE, u"ab"));
  EXPECT_EQ(read_app_file(DEFAULT_LOGIN_FILE), u"ab");
  // Larger than one read chunk.
  std::u16string big(5000, u'z');
  write_app_file(HANDOFF_FILE, big);
  EXPECT_EQ(read_app_file(HANDOFF_FILE), big);
  delete_default_login();
  EXPECT_FALSE(app_file_exists(DEFAULT_LOGIN_FILE));
  EXPECT_FALSE(app_file_exists(HANDOFF_FILE));
  EXPECT_EQ(read_app_file(DEFAULT_LOGIN_FILE), u"");
}

TEST_F(AppDataTest, EmptyTextLeavesAnEmptyFile) {
  write_app_file(HANDOFF_FILE, u"");
  EXPECT_TRUE(app_file_exists(HANDOFF_FILE));
  EXPECT_EQ(fs::file_size(expected_ + Utf16ToUtf8(HANDOFF_FILE)), 0u);
  EXPECT_EQ(read_app_file(HANDOFF_FILE), u"");
}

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
    platform::FileWriter writer;
    ASSERT_TRUE(writer.Open(U(expected_) + DEFAULT_LOGIN_FILE));
    ASSERT_TRUE(writer.Write("half"));
    EXPECT_EQ(read_app_file(DEFAULT_LOGIN_FILE), u"");
    EXPECT_TRUE(app_file_exists(DEFAULT_LOGIN_FILE));
  }
  EXPECT_EQ(read_app_file(DEFAULT_LOGIN_FILE), u"half");
}

TEST_F(AppDataTest, ProtectionOpensOnlyWithItsOwnEntropy) {
  const std::u16string plain = u"user\u00e9|p\u00e4ss";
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
    EXPECT_EQ(sealed.find_first_not_of(u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::u16string::npos);
    EXPECT_EQ(unprotect_unlock_text(sealed, c.openWith), c.opens ? plain : u"");
  }
  // Two sealings of one text differ.
  EXPECT_NE(protect_unlock_text(plain, UNLOCK_ENTROPY), protect_unlock_text(plain, UNLOCK_ENTROPY));
}

TEST_F(AppDataTest, ProtectionRefusesEmptyAndDamagedTexts) {
  EXPECT_EQ(protect_unlock_text(u"", UNLOCK_ENTROPY), u"");
  EXPECT_EQ(unprotect_unlock_text(u"", UNLOCK_ENTROPY), u"");
  EXPECT_EQ(unprotect_unlock_text(u"not base64 at all!", UNLOCK_ENTROPY), u"");
  EXPECT_EQ(unprotect_unlock_text(u"QUJDRA==", UNLOCK_ENTROPY), u"");
  std::u16string sealed = protect_unlock_text(u"secret", UNLOCK_ENTROPY);
  ASSERT_GT(sealed.size(), 20u);
  std::u16string damaged = sealed;
  // The second half (sealed bytes and their check) overwritten.
  for (size_t i = sealed.size() / 2; i + 4 < sealed.size(); ++i) damaged[i] = damaged[i] == u'A' ? u'B' : u'A';
  EXPECT_EQ(unprotect_unlock_text(damaged, UNLOCK_ENTROPY), u"");
  EXPECT_EQ(unprotect_unlock_text(sealed.substr(0, sealed.size() - 8), UNLOCK_ENTROPY), u"");
}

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
    ASSERT_TRUE(child.Start(test::ProgramPath("unlock_child"), {"unprotect", "-", Utf16ToUtf8(sealed)}));
    ASSERT_TRUE(child.WaitFor("R:", &line, 60000));
    EXPECT_EQ(line, "R:");
    EXPECT_EQ(child.Wait(60000), 0);
  }
  {
    test::ChildProcess child;
    ASSERT_TRUE(child.Start(test::ProgramPath("unlock_child"), {"protect", "-", plain}));
    ASSERT_TRUE(child.WaitFor("R:", &line, 60000));
    EXPECT_EQ(unprotect_unlock_text(U(line.substr(2)), ""), U(plain));
    EXPECT_EQ(unprotect_unlock_text(U(line.substr(2)), UNLOCK_ENTROPY), u"");
    EXPECT_EQ(child.Wait(60000), 0);
  }
  {
    test::ChildProcess child;
    ASSERT_TRUE(child.Start(test::ProgramPath("unlock_child"), {"folder"}));
    ASSERT_TRUE(child.WaitFor("R:", &line, 60000));
    EXPECT_EQ(line, "R:1 " + expected_);
    EXPECT_EQ(child.Wait(60000), 0);
  }
}

TEST(UnlockConstants, AreThirtyTwoHexDigits) {
  for (const std::string& v : {Utf16ToUtf8(DEFAULT_LOGIN_FILE), Utf16ToUtf8(HANDOFF_FILE), UNLOCK_ENTROPY}) {
    EXPECT_EQ(v.size(), 32u);
    EXPECT_EQ(v.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos);
  }
  EXPECT_NE(DEFAULT_LOGIN_FILE, HANDOFF_FILE);
}

}  // namespace
}  // namespace zl::unlock
