#include "wifi/wifi_exchange.h"

#include <cstdint>
#include <cstdlib>

#include "crypto/secure_wipe.h"
#include "desktop/install_folder.h"
#include "platform/app_files.h"
#include "platform/dynamic_library.h"
#include "platform/known_folders.h"
#include "platform/os_version.h"
#include "platform/private_file.h"
#include "platform/shell_open.h"
#include "unlock/app_data.h"
#include "wifi/wifi_profiles.h"

namespace zl::wifi {
namespace {

const char16_t kToolFile[] = u"wifikeys.txt";

// The WLAN service's entry points, declared as the service defines them (the system's calling
// convention on 64-bit Windows is the only one).
using WlanOpenHandleFn = uint32_t (*)(uint32_t clientVersion, void* reserved, uint32_t* negotiated, void** client);
using WlanCloseHandleFn = uint32_t (*)(void* client, void* reserved);
using WlanEnumInterfacesFn = uint32_t (*)(void* client, void* reserved, void** list);
using WlanFreeMemoryFn = void (*)(void* memory);

std::u16string ToolName() { return platform::ProgramFileName(u"wifikeys"); }

// How long the tool may take; a tool still running then is ended. It reads or writes the
// profiles of every interface, which takes seconds. Tests shorten it (ZL_WIFI_TOOL_LIMIT_MS).
uint32_t ToolTimeLimitMs() {
  constexpr uint32_t kDefault = 120000;
  const char* set = std::getenv("ZL_WIFI_TOOL_LIMIT_MS");
  if (!set || !*set) return kDefault;
  char* end = nullptr;
  unsigned long value = std::strtoul(set, &end, 10);
  return (*end || value == 0 || value > kDefault) ? kDefault : static_cast<uint32_t>(value);
}

// Runs the tool, ending it when it overruns its time. The callers delete the key file (keys in
// clear) before the tool starts, so a file an ended host left behind is never taken for the
// tool's, and again once the tool has ended, whatever it did.
bool RunTool(const std::u16string& tool, const char16_t* mode, uint32_t* exitCode) {
  return platform::ShellRunAndWait(tool, mode, ToolTimeLimitMs(), exitCode);
}

}  // namespace

std::u16string findWifiTool() {
  std::u16string folder;
  if (unlock::get_app_data_folder(&folder)) {
    std::u16string path = folder + ToolName();
    if (platform::PathExists(path)) return path;
  }
  std::u16string install = desktop::FindInstallFolder(desktop::InstalledPart::kDesktopApplication);
  if (!install.empty()) {
    std::u16string path = desktop::JoinPath(install, ToolName());
    if (platform::PathExists(path)) return path;
  }
  return std::u16string();
}

bool WlanServiceUsable() {
  platform::DynamicLibrary wlan("wlanapi.dll");
  if (!wlan.loaded()) return false;
  auto freeMemory = wlan.get<WlanFreeMemoryFn>("WlanFreeMemory");
  auto closeHandle = wlan.get<WlanCloseHandleFn>("WlanCloseHandle");
  auto enumInterfaces = wlan.get<WlanEnumInterfacesFn>("WlanEnumInterfaces");
  auto openHandle = wlan.get<WlanOpenHandleFn>("WlanOpenHandle");
  bool complete = freeMemory && closeHandle && enumInterfaces && openHandle;
  for (const char* name : {"WlanAllocateMemory", "WlanGetProfile", "WlanSetProfile", "WlanGetProfileList"}) {
    if (!wlan.symbol(name)) complete = false;
  }
  if (!complete) return false;

  platform::OsVersion v = platform::ReportedOsVersion();
  uint32_t clientVersion = (v.known && v.platformId == 2 && v.major > 5) ? 2 : 1;
  uint32_t negotiated = 0;
  void* client = nullptr;
  if (openHandle(clientVersion, nullptr, &negotiated, &client) != 0) return false;
  void* interfaces = nullptr;
  bool listed = enumInterfaces(client, nullptr, &interfaces) == 0;
  if (interfaces) freeMemory(interfaces);
  closeHandle(client, nullptr);
  return listed && !findWifiTool().empty();
}

std::string PullCsv() {
  std::string csv = kCsvHeader;
  std::u16string tool = findWifiTool();
  if (tool.empty()) return csv;
  std::u16string folder;
  if (!unlock::get_app_data_folder(&folder)) return csv;
  std::u16string path = folder + kToolFile;
  // A file from before this run is not the tool's answer.
  platform::DeleteFileAt(path);
  uint32_t exitCode = 1;
  bool ran = RunTool(tool, u"ZLPULL", &exitCode);
  if (ran && exitCode == 0) {
    std::string bytes;
    if (platform::ReadWholeFile(path, &bytes)) {
      std::string text = DecodePullFile(bytes);
      crypto::WipeString(bytes);
      for (const PulledProfile& profile : ParsePullRecords(text)) csv += BuildCsvRow(profile);
      crypto::WipeString(text);
    }
  }
  // The file holds keys in clear: it goes whether the tool succeeded or not.
  platform::DeleteFileAt(path);
  return csv;
}

void Push(const std::string& importText) {
  std::string text = BuildPushText(importText);
  if (text.empty()) return;
  std::string bytes = ToCrLf(text);
  crypto::WipeString(text);
  std::u16string folder;
  if (!unlock::get_app_data_folder(&folder)) {
    crypto::WipeString(bytes);
    return;
  }
  std::u16string path = folder + kToolFile;
  bool written = platform::WritePrivateFile(path, bytes);
  crypto::WipeString(bytes);
  if (!written) return;
  std::u16string tool = findWifiTool();
  uint32_t exitCode = 0;
  if (!tool.empty()) RunTool(tool, u"ZLPUSH", &exitCode);
  platform::DeleteFileAt(path);
}

}  // namespace zl::wifi
