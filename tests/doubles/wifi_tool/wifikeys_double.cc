// Driven by the environment the test gives it:
//   ZL_WIFI_TOOL_DIR     the app data folder (ends with a separator); required
//   ZL_WIFI_TOOL_LOG     file to which each start appends its argument line
//   ZL_WIFI_TOOL_PULL    "ZLPULL": file copied to wifikeys.txt (unset: nothing is written)
//   ZL_WIFI_TOOL_PUSHED  "ZLPUSH": where a copy of wifikeys.txt goes
//   ZL_WIFI_TOOL_EXIT    exit code (default 0)
//   ZL_WIFI_TOOL_HANG    "1": after its work the tool never ends (a hung tool)
// Like the product's tool, a push deletes wifikeys.txt once it has read it. Each log line ends
// with the tool's process id.
#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
static unsigned long CurrentProcessId() { return GetCurrentProcessId(); }
static void Pause() { Sleep(INFINITE); }
#else
#include <unistd.h>
static unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }
static void Pause() { pause(); }
#endif

static std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

static bool Copy(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  return static_cast<bool>(out);
}

int main(int argc, char** argv) {
  std::string dir = Env("ZL_WIFI_TOOL_DIR");
  std::string log = Env("ZL_WIFI_TOOL_LOG");
  if (!log.empty()) {
    std::ofstream out(log, std::ios::app | std::ios::binary);
    out << "argc=" << argc;
    for (int i = 1; i < argc; ++i) out << " [" << argv[i] << "]";
    std::error_code ec;
    auto st = std::filesystem::status(dir + "wifikeys.txt", ec);
    bool present = std::filesystem::exists(st);
    out << " file=" << (present ? "present" : "absent");
    if (present) out << " perms=" << std::oct << static_cast<unsigned>(st.permissions()) << std::dec;
    out << " self=" << argv[0] << " pid=" << CurrentProcessId() << "\n";
  }
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "ZLPULL" && !Env("ZL_WIFI_TOOL_PULL").empty()) Copy(Env("ZL_WIFI_TOOL_PULL"), dir + "wifikeys.txt");
  if (mode == "ZLPUSH") {
    if (!Env("ZL_WIFI_TOOL_PUSHED").empty()) Copy(dir + "wifikeys.txt", Env("ZL_WIFI_TOOL_PUSHED"));
    std::remove((dir + "wifikeys.txt").c_str());
  }
  if (Env("ZL_WIFI_TOOL_HANG") == "1") {
    while (true) Pause();
  }
  std::string code = Env("ZL_WIFI_TOOL_EXIT");
  return code.empty() ? 0 : std::atoi(code.c_str());
}
