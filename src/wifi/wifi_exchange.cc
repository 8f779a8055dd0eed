#include "wifi/wifi_exchange.h"

#include <cstdint>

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
  uint32_t exitCode = 1;
  bool ran = platform::ShellRunAndWait(tool, u"ZLPULL", &exitCode);
  std::u16string folder;
  if (!unlock::get_app_data_folder(&folder)) return csv;
  std::u16string path = folder + kToolFile;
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
  if (!tool.empty()) platform::ShellRunAndWait(tool, u"ZLPUSH", &exitCode);
  platform::DeleteFileAt(path);
}

}  // namespace zl::wifi
