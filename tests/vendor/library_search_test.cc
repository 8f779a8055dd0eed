// Libraries named by bare file name come only from where the system's safe search looks (the
// program's folder, the system folder, folders the process added): one of that name in the
// current folder or in a folder on PATH is never loaded, and nothing of it runs. The probe
// (tests/doubles/planted) leaves "<its file name>.ran" beside itself when its code runs.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/resource_library.h"
#include "platform/vendor_libraries.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace zl::test {
namespace {

std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }  // build paths are ASCII

bool Exists(const std::string& path) { return GetFileAttributesW(W(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Probe() { return BinDir() + "\\planted\\planted_probe.dll"; }

class LibrarySearch : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t cwd[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, cwd);
    savedCwd_ = cwd;
    wchar_t path[32767] = {};
    GetEnvironmentVariableW(L"PATH", path, 32767);
    savedPath_ = path;
    ASSERT_TRUE(Exists(Probe())) << Probe();
    ASSERT_TRUE(SetCurrentDirectoryW(W(current_.path()).c_str()));
    ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (W(onPath_.path()) + L";" + savedPath_).c_str()));
  }
  void TearDown() override {
    SetCurrentDirectoryW(savedCwd_.c_str());
    SetEnvironmentVariableW(L"PATH", savedPath_.c_str());
  }

  TempDir current_, onPath_;
  std::wstring savedCwd_, savedPath_;
};

TEST_F(LibrarySearch, VendorLibrariesInTheCurrentFolderOrOnPathNeverLoad) {
  std::vector<std::string> names = platform::CardModuleCandidates();
  names.push_back(platform::LibraryFileName("TrueAPI"));
  names.push_back(platform::LibraryFileName("vcsFPClient"));
  for (const TempDir* folder : {&current_, &onPath_}) {
    SCOPED_TRACE(folder == &current_ ? "current folder" : "PATH");
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(CopyFileW(W(Probe()).c_str(), W(folder->Join(name)).c_str(), FALSE));
      platform::DynamicLibrary library(name);
      EXPECT_FALSE(library.loaded());
      EXPECT_FALSE(Exists(folder->Join(name + ".ran")));
      DeleteFileW(W(folder->Join(name)).c_str());
    }
  }
  // Named by path, the same file loads and its code runs: the probe shows what it would have done.
  ASSERT_TRUE(CopyFileW(W(Probe()).c_str(), W(current_.Join(names[0])).c_str(), FALSE));
  {
    platform::DynamicLibrary byPath(current_.Join(names[0]));
    EXPECT_TRUE(byPath.loaded());
    EXPECT_TRUE(Exists(current_.Join(names[0] + ".ran")));
  }
  DeleteFileW(W(current_.Join(names[0])).c_str());
  DeleteFileW(W(current_.Join(names[0] + ".ran")).c_str());
}

TEST_F(LibrarySearch, ResourceFileComesFromTheSafeSearchAndIsMappedAsData) {
  const std::u16string kName = u"uistrings.exe.mui";
  ASSERT_TRUE(CopyFileW(W(Probe()).c_str(), W(current_.Join("uistrings.exe.mui")).c_str(), FALSE));
  {
    platform::ResourceLibrary planted;
    EXPECT_FALSE(planted.OpenResourcesOnly(kName));
    EXPECT_FALSE(Exists(current_.Join("uistrings.exe.mui.ran")));
  }
  DeleteFileW(W(current_.Join("uistrings.exe.mui")).c_str());

  // A folder the process added is searched (the tests' way to the double).
  DLL_DIRECTORY_COOKIE added = AddDllDirectory(W(BinDir() + "\\uistrings_double").c_str());
  ASSERT_NE(added, nullptr);
  platform::ResourceLibrary strings;
  EXPECT_TRUE(strings.OpenResourcesOnly(kName));
  EXPECT_EQ(strings.String(1), u"Log in");

  // Mapped as data, a file runs nothing even when it has code.
  std::string ran = BinDir() + "\\planted\\uistrings.exe.mui.ran";
  DeleteFileW(W(ran).c_str());
  RemoveDllDirectory(added);
  added = AddDllDirectory(W(BinDir() + "\\planted").c_str());
  ASSERT_NE(added, nullptr);
  platform::ResourceLibrary probe;
  EXPECT_TRUE(probe.OpenResourcesOnly(kName));
  EXPECT_FALSE(Exists(ran));
  EXPECT_EQ(probe.Symbol("DllMain"), nullptr);
  RemoveDllDirectory(added);
}

}  // namespace
}  // namespace zl::test
