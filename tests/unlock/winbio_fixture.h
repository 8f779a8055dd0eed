// The fingerprint adapter through the library's exports, with the biometric service double
// beside the test program: a private app data folder, a script for the double, its call log,
// and the tool settings (ZLInstallDir, ZLIEHomeDir) cleared before and after.
#pragma once

#include <windows.h>
// wincrypt.h needs windows.h first.
#include <gtest/gtest.h>
#include <wincrypt.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "local_app_data.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "swipe_driver.h"
#include "zlxpcom.h"

namespace zl::test {

namespace fs = std::filesystem;

constexpr int kWait = 30000;
const std::string kLoginFile = ZL_DEFAULT_LOGIN_FILE;
const std::string kHandoffFile = ZL_HANDOFF_FILE;
const std::string kEntropy = ZL_UNLOCK_ENTROPY;

// Takes ownership of a string returned by the library: copies it, then releases it with zl_free.
// Null becomes a visible text of its own, so a test that expects an empty string fails on null
// instead of taking it for empty.
inline std::string TakeString(char* s) {
  if (!s) return "<null>";
  std::string out(s);
  zl_free(s);
  return out;
}

// Converts in two passes, the first for the length only. The size is given explicitly, so no
// closing zero is counted, and empty input skips the second pass.
inline std::wstring Wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

// Writes to the real user's registry, so the setting outlives the test program until
// ClearToolSettings removes it.
inline void SetToolSetting(const wchar_t* name, const std::string& folder) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Zephlock", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return;
  std::wstring v = Wide(folder);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                 static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

inline void ClearToolSettings() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Zephlock", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, L"ZLInstallDir");
  RegDeleteValueW(key, L"ZLIEHomeDir");
  RegCloseKey(key);
}

// Seals |plain| the way a compatible program would: the user's data protection, the text and a
// zero byte, the entropy text and a zero byte (none when empty), base64.
inline std::string SealAsAnotherProgram(const std::string& plain, const std::string& entropy) {
  // The closing zeros belong to the sealed data: "compatible" is sealed as 11 bytes.
  std::string bytes = plain + std::string(1, '\0');
  std::string ent = entropy + std::string(1, '\0');
  DATA_BLOB in = {static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(&bytes[0])};
  DATA_BLOB e = {static_cast<DWORD>(ent.size()), reinterpret_cast<BYTE*>(&ent[0])};
  DATA_BLOB out = {0, nullptr};
  // Empty entropy is passed as no blob at all, not as a blob of one zero byte. Data protection
  // opens a text only with the entropy it was sealed with, so the two would not be
  // interchangeable.
  if (!CryptProtectData(&in, L"", entropy.empty() ? nullptr : &e, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return {};
  DWORD n = 0;
  // This call gives the length with the closing zero counted; the second one sets n to the length
  // without it, so the resize cuts that zero off.
  CryptBinaryToStringA(out.pbData, out.cbData, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &n);
  std::string text(n, '\0');
  CryptBinaryToStringA(out.pbData, out.cbData, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, &text[0], &n);
  text.resize(n);
  LocalFree(out.pbData);
  return text;
}

// Gives each test its own folder, script and logs. The paths reach the code under test through the
// environment and the user's registry, which child processes see too, so two of these tests must
// not run at the same time.
class WinbioTest : public ::testing::Test {
 protected:
  // The setting points to Local, but the files are expected in its sibling LocalLow, so both are
  // created. The Zephlock folder below is left to the code under test or to Plant.
  void SetUp() override {
    fs::create_directories(fs::path(tmp_.path()) / "AppData" / "Local");
    fs::create_directories(fs::path(tmp_.path()) / "AppData" / "LocalLow");
    env_ = std::make_unique<ScopedLocalAppData>(tmp_.Join("AppData") + "\\Local");
    folder_ = tmp_.Join("AppData") + "\\LocalLow\\Zephlock\\";
    SetEnvironmentVariableA("ZL_WINBIO_SCRIPT", tmp_.Join("script.txt").c_str());
    SetEnvironmentVariableA("ZL_WINBIO_LOG", tmp_.Join("calls.log").c_str());
    SetEnvironmentVariableA("ZL_IMPOSTOR_LOG", tmp_.Join("impostor.log").c_str());
    // Settings left by a run that ended early would send the adapter to a tool, so they are
    // cleared before the test as well.
    ClearToolSettings();
    Script({"units 0"});
  }
  void TearDown() override {
    ClearToolSettings();
    SetEnvironmentVariableA("ZL_WINBIO_SCRIPT", nullptr);
    SetEnvironmentVariableA("ZL_WINBIO_LOG", nullptr);
    SetEnvironmentVariableA("ZL_IMPOSTOR_LOG", nullptr);
    // A test sets this one itself; clearing it here covers the case where that test ends early.
    SetEnvironmentVariableA("ZL_IMPOSTOR_EXIT", nullptr);
    // Puts the user's folder setting back while the temporary folder still exists.
    env_.reset();
  }

  // Replaces the whole script. The generation line makes the file differ from the last one even
  // when the same lines are written twice.
  void Script(std::initializer_list<std::string> lines) {
    std::ofstream out(tmp_.Join("script.txt"), std::ios::binary | std::ios::trunc);
    for (const std::string& l : lines) out << l << "\n";
    out << "# generation " << ++generation_ << "\n";
  }

  // Nothing here empties the log between scripts, so counts cover the whole test: a store followed
  // by a verify gives two verifies.
  std::vector<std::string> Calls() {
    std::vector<std::string> lines;
    std::ifstream in(tmp_.Join("calls.log"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  size_t CountCalls(const std::string& prefix) {
    size_t n = 0;
    // A search limited to position 0 can match only at the start of the line, and the bool adds 0
    // or 1.
    for (const std::string& l : Calls()) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  std::vector<std::string> ImpostorRuns() {
    std::vector<std::string> lines;
    std::ifstream in(tmp_.Join("impostor.log"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  // A missing file reads as empty text, just like an empty one; FileExists tells them apart.
  std::string FileText(const std::string& name) {
    std::ifstream in(folder_ + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool FileExists(const std::string& name) { return fs::exists(folder_ + name); }
  // The stream is a temporary, so the file is closed and complete when the statement ends, before
  // the adapter can read it.
  void Plant(const std::string& name, const std::string& text) {
    fs::create_directories(folder_);
    std::ofstream(folder_ + name, std::ios::binary | std::ios::trunc) << text;
  }

  // A folder holding the impostor as fpsolo.exe.
  std::string ImpostorFolder() {
    std::string dir = tmp_.Join("impostor");
    fs::create_directories(dir);
    fs::copy_file(ProgramPath("impostor_tool"), dir + "\\fpsolo.exe", fs::copy_options::overwrite_existing);
    return dir;
  }

  // The call blocks while its dialog is up, so it gets a thread of its own and the test stays free
  // to press buttons. The login is copied into the lambda, but the other texts are captured as
  // pointers and must outlive the call, as literals do.
  static std::future<bool> StoreAsync(const std::string& login, const char* title = "", const char* prompt = "",
                                      const char* caption = "") {
    return std::async(std::launch::async, [=] { return zl_winbio_store_data(login.c_str(), title, prompt, caption); });
  }
  static std::future<std::string> VerifyAsync() {
    return std::async(std::launch::async, [] { return TakeString(zl_winbio_verify_user("", "", "", "")); });
  }
  template <class T>
  static T Get(std::future<T>& f) {
    // A time-out is recorded as a failure, yet get still blocks until the call returns, so the
    // value is always the call's own.
    EXPECT_EQ(f.wait_for(std::chrono::milliseconds(kWait)), std::future_status::ready);
    return f.get();
  }

  // Declared before env_ and so destroyed after it: the folder outlives the setting that points to
  // it.
  TempDir tmp_;
  std::unique_ptr<ScopedLocalAppData> env_;
  std::string folder_;
  // Process-wide, so that no two scripts of one run read the same.
  static inline int generation_ = 0;
};

}  // namespace zl::test
