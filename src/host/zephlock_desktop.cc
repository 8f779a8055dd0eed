// Desktop services: resources, toolbar hooks, idle time and programs.
#include <cstdint>

#include "crypto/codecs.h"
#include "desktop/install_folder.h"
#include "host/zephlock.h"
#include "platform/idle_time.h"
#include "platform/known_folders.h"
#include "platform/message_box.h"
#include "platform/os_version.h"
#include "platform/resource_library.h"
#include "platform/shell_open.h"
#include "text/utf.h"

namespace zl::host {
namespace {

// The toolbar library's functions (language tags as NUL-terminated UTF-16).
struct SearchRect {
  int32_t left, top, right, bottom;
};
using GetResourceIdFn = int32_t (*)(int32_t arg, const char16_t* language, int32_t index, int32_t kind);
using ClickFn = int32_t (*)(int32_t arg);
using ShowSearchFn = int32_t (*)(int32_t arg, const char16_t* language);
using SearchCoordinatesFn = int32_t (*)(int32_t arg, const char16_t* language, SearchRect* rect);

// A toolbar that never ends its list must not hold the caller forever.
constexpr int32_t kMaxToolbarItems = 4096;

// The resource library, loaded by bare name; when it cannot be loaded the user is shown the
// folder it was looked for in.
bool OpenResources(platform::ResourceLibrary* lib) {
  if (lib->OpenResourcesOnly(u"uistrings.exe.mui")) return true;
  platform::ShowBlockingMessage(platform::CurrentFolder());
  return false;
}

bool OpenToolbar(platform::ResourceLibrary* lib) {
  std::u16string folder = desktop::FindInstallFolder(desktop::InstalledPart::kToolbarLibrary);
  return !folder.empty() && lib->Open(desktop::JoinPath(folder, u"stripx.dll"));
}

// A null tag means the default language; an empty one stays empty.
std::u16string Language(const char* tag) { return tag ? text::Utf8ToUtf16(tag) : std::u16string(u"en-US"); }

template <class Fn>
Fn Function(const platform::ResourceLibrary& lib, const char* name) {
  return reinterpret_cast<Fn>(lib.Symbol(name));
}

std::string PngText(const platform::ResourceLibrary& lib, int32_t id) {
  std::string png = lib.Png(static_cast<uint16_t>(id & 0xFFFF));
  return crypto::base64Encode(png);
}

int32_t Add(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

}  // namespace

nsresult zephlock::GetStringResource(const nsACString&, int32_t id, nsACString& out) {
  platform::ResourceLibrary lib;
  if (!OpenResources(&lib)) return 1;
  AssignHostString(out, text::Utf16ToUtf8(lib.String(static_cast<uint32_t>(id))));
  return NS_OK;
}

nsresult zephlock::GetImageResource(const nsACString&, int32_t id, nsACString& out) {
  platform::ResourceLibrary lib;
  if (!OpenResources(&lib)) return 1;
  AssignHostString(out, PngText(lib, id));
  return NS_OK;
}

nsresult zephlock::GetAdditionalToolbarImages(int32_t arg, const char* tag, nsACString& out) {
  std::string list;
  platform::ResourceLibrary lib;
  if (OpenToolbar(&lib)) {
    std::u16string language = Language(tag);
    for (int32_t i = 0; i < kMaxToolbarItems; ++i) {
      // Looked up again before each call: the library is the product's, not ours.
      auto getId = Function<GetResourceIdFn>(lib, "ZLGetResourceID");
      if (!getId) break;
      int32_t id0 = getId(arg, language.c_str(), i, 0);
      if (id0 == -1) break;
      if (!list.empty()) list += ",";
      list += PngText(lib, id0) + ",";
      getId = Function<GetResourceIdFn>(lib, "ZLGetResourceID");
      int32_t id1 = getId ? getId(arg, language.c_str(), i, 1) : -1;
      if (id1 != -1) list += PngText(lib, id1);
      list += ",";
      getId = Function<GetResourceIdFn>(lib, "ZLGetResourceID");
      int32_t id2 = getId ? getId(arg, language.c_str(), i, 2) : -1;
      if (id2 != -1) list += PngText(lib, id2);
    }
  }
  AssignHostString(out, list);
  return NS_OK;
}

nsresult zephlock::AdditionalToolbarImagesClick(int32_t arg) {
  platform::ResourceLibrary lib;
  if (!OpenToolbar(&lib)) return 0;
  auto click = Function<ClickFn>(lib, "ZLClickFF");
  return click ? static_cast<nsresult>(click(arg)) : 0;
}

nsresult zephlock::ZLShowZephlockSearch(int32_t arg, const char* tag, int32_t* ret) {
  int32_t result = -1;
  platform::ResourceLibrary lib;
  if (OpenToolbar(&lib)) {
    if (auto show = Function<ShowSearchFn>(lib, "ZLShowZephlockSearch")) {
      std::u16string language = Language(tag);
      result = show(arg, language.c_str());
    }
  }
  if (ret) *ret = result;
  return NS_OK;
}

nsresult zephlock::ZLSearchCoordinates(int32_t arg, const char* tag, int32_t x, int32_t y, int32_t width,
                                       int32_t height, int32_t* ret) {
  int32_t result = -1;
  platform::ResourceLibrary lib;
  if (OpenToolbar(&lib)) {
    if (auto search = Function<SearchCoordinatesFn>(lib, "ZLSearchCoordinates")) {
      std::u16string language = Language(tag);
      SearchRect rect{x, y, Add(x, width), Add(y, height)};
      result = search(arg, language.c_str(), &rect);
    }
  }
  if (ret) *ret = result;
  return NS_OK;
}

nsresult zephlock::ZLGetIdleTimeTicks(int32_t* ret) {
  if (ret) *ret = static_cast<int32_t>(platform::MillisecondsSinceLastInput());
  return NS_OK;
}

nsresult zephlock::launch_importer(PRBool* ret) {
  bool started = false;
  std::u16string folder = desktop::FindInstallFolder(desktop::InstalledPart::kDesktopApplication);
  if (!folder.empty()) {
    std::u16string app = desktop::JoinPath(folder, platform::ProgramFileName(u"zephlock"));
    if (platform::PathExists(app)) {
      // From Vista on the user is asked to raise the application's rights.
      platform::OsVersion v = platform::ReportedOsVersion();
      std::u16string verb = (v.known && v.platformId == 2 && v.major > 5) ? u"runas" : u"";
      started = platform::ShellStart(verb, app, u"-s");
    }
  }
  if (ret) *ret = started ? 1 : 0;
  return NS_OK;
}

nsresult zephlock::run_file(const nsACString& path) {
  platform::ShellOpenDocument(text::Utf8ToUtf16(ReadHostString(path)));
  return NS_OK;
}

}  // namespace zl::host
