/*
 * Gives a test run its own bus names and folders through environment variables, and cleans up
 * after it. PrivateRun sets the suffix, which BusNameSuffix reads back from the environment on
 * each call, so the variable must stay set until the destructor has swept the shared memory.
 */
#include "support/test_environment.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>


#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zl::test {

namespace fs = std::filesystem;

void SetEnv(const std::string& name, const std::string& value) {
#if defined(_WIN32)
  // Both the C runtime's copy and the process environment that started programs inherit.
  _putenv_s(name.c_str(), value.c_str());
  // Widens char by char, which is right for ASCII names only; the value goes through UTF-8
  // conversion.
  std::wstring wname(name.begin(), name.end());
  int n = MultiByteToWideChar(CP_UTF8, 0, value.c_str(), -1, nullptr, 0);
  std::wstring wvalue(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, value.c_str(), -1, &wvalue[0], n);
  SetEnvironmentVariableW(wname.c_str(), value.empty() ? nullptr : wvalue.c_str());
#else
  if (value.empty()) {
    unsetenv(name.c_str());
  } else {
    setenv(name.c_str(), value.c_str(), 1);
  }
#endif
}

std::string BusNameSuffix() {
  const char* v = std::getenv("ZL_BUS_NAME_SUFFIX");
  return v ? v : "";
}

void RemoveBusObjects(const std::string& mutexName, const std::string& dataName) {
#if !defined(_WIN32)
  std::string uid = std::to_string(geteuid()), suffix = BusNameSuffix();
  shm_unlink(("/zl-" + uid + "-M-" + mutexName + suffix).c_str());
  shm_unlink(("/zl-" + uid + "-L-" + dataName + suffix).c_str());
  // These names carry no user id. Data name D with suffix _zlt42 gives /zl-G-D_zlt42_0 up to _50;
  // names that do not exist just fail to unlink.
  for (int n = 0; n <= 50; ++n) shm_unlink(("/zl-G-" + dataName + suffix + "_" + std::to_string(n)).c_str());
#else
  (void)mutexName, (void)dataName;
#endif
}

PrivateRun::PrivateRun() {
#if defined(_WIN32)
  SetEnv("ZL_BUS_NAME_SUFFIX", "_zlt" + std::to_string(_getpid()));
#else
  SetEnv("ZL_BUS_NAME_SUFFIX", "_zlt" + std::to_string(getpid()));
  char tmpl[] = "/tmp/zltest-run-XXXXXX";
  // mkdtemp writes the final name into tmpl, hence the array. If it fails, folder_ stays empty,
  // the XDG variables keep their values and the destructor removes no folder.
  if (mkdtemp(tmpl)) {
    folder_ = tmpl;
    std::string run = folder_ + "/run", data = folder_ + "/data";
    mkdir(run.c_str(), 0700);
    mkdir(data.c_str(), 0700);
    SetEnv("XDG_RUNTIME_DIR", run);
    SetEnv("XDG_DATA_HOME", data);
  }
#endif
}

PrivateRun::~PrivateRun() {
  std::error_code ec;
#if !defined(_WIN32)
  const std::string suffix = BusNameSuffix();
  // An empty suffix is found in every string, so without this test each object starting with zl-
  // would be removed.
  if (!suffix.empty()) {
    for (const auto& e : fs::directory_iterator("/dev/shm", ec)) {
      std::string leaf = e.path().filename().string();
      // The suffix is looked for anywhere in the name because the numbered tables have _N after
      // it.
      if (leaf.rfind("zl-", 0) == 0 && leaf.find(suffix) != std::string::npos) fs::remove(e.path(), ec);
    }
  }
#endif
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

}  // namespace zl::test
