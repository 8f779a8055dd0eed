// A WLAN service with one wireless interface. Driven by the folder named in ZL_WLAN_DOUBLE_DIR:
//   profiles\*.xml   the saved profiles (UTF-8); a profile's name is its <name> element
//   fail.txt         "open" or "enum": that call answers ERROR_ACCESS_DENIED
//   calls.log        each call appended as one line (UTF-8)
//   set-N.xml        each profile given to WlanSetProfile (UTF-8)
// With ZL_WLAN_KEY_FILE set, each WlanSetProfile also logs whether that file still exists then
// ("WlanSetProfile keyfile=present" or "=absent").
// Keys come out in clear only when the caller asks for the plain-text key.
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Serves the WLAN client calls from files, so a test can script what a caller sees and then read
// back what it did. The exported calls that take a client handle log first and check their
// arguments afterwards, so refused calls show up in the log too. Failures and profiles are read
// from disk again at each use, which lets a test change them between calls. Lists and profile text
// are built on a private heap, and the caller must hand them back through WlanFreeMemory.
struct InterfaceInfo {
  GUID guid;
  WCHAR description[256];
  DWORD state;
};
struct InterfaceList {
  DWORD count;
  DWORD index;
  InterfaceInfo items[1];
};
struct ProfileInfo {
  WCHAR name[256];
  DWORD flags;
};
// The items array is a variable-length tail: count says how many entries are filled, and
// WlanGetProfileList allocates room past the one declared here.
struct ProfileList {
  DWORD count;
  DWORD index;
  ProfileInfo items[1];
};

constexpr DWORD kPlainTextKey = 4;
// WlanGetProfileList accepts this GUID alone; WlanGetProfile and WlanSetProfile only require a
// non-null interface pointer.
constexpr GUID kInterface = {0x5a1e1d0c, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
// A marker that is compared and never dereferenced.
HANDLE const kClient = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x5eed));

// The service's own allocations come from a heap of its own, so a caller that frees them
// anywhere but WlanFreeMemory fails loudly.
HANDLE Heap() {
  static HANDLE heap = HeapCreate(0, 0, 0);
  return heap;
}

std::wstring Wide(const std::string& s) {
  // The first call only measures. Since the length is passed explicitly, n counts no terminator,
  // and empty input gives 0 and skips the second call.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  if (n) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

std::string Narrow(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  if (n) WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

std::wstring Dir() {
  wchar_t buf[1024] = {};
  DWORD n = GetEnvironmentVariableW(L"ZL_WLAN_DOUBLE_DIR", buf, 1024);
  // On success n is the length without the terminator; for a value that does not fit it is the
  // size needed, so n >= 1024 means buf is unusable. The empty result turns off Log and Fails.
  return (n && n < 1024) ? std::wstring(buf) + L"\\" : std::wstring();
}

// A file that cannot be opened reads as empty, which is why a missing fail.txt means that no call
// fails.
std::string ReadAll(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string out;
  char buf[4096];
  DWORD n;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
  CloseHandle(h);
  return out;
}

void Append(const std::wstring& path, const std::string& bytes) {
  // Opening with FILE_APPEND_DATA alone makes each write land at the end of the file, and
  // OPEN_ALWAYS creates it at first use.
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  DWORD n;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(h);
}

void Log(const std::string& line) {
  if (!Dir().empty()) Append(Dir() + L"calls.log", line + "\n");
}

// With start position 0, rfind can match only at the beginning, so this is a prefix test: "open"
// followed by a newline still counts as "open".
bool Fails(const char* call) { return !Dir().empty() && ReadAll(Dir() + L"fail.txt").rfind(call, 0) == 0; }

struct Profile {
  std::wstring name;
  std::string xml;
};

std::vector<Profile> Profiles() {
  std::vector<Profile> out;
  WIN32_FIND_DATAW fd;
  HANDLE f = FindFirstFileW((Dir() + L"profiles\\*.xml").c_str(), &fd);
  if (f == INVALID_HANDLE_VALUE) return out;
  do {
    std::string xml = ReadAll(Dir() + L"profiles\\" + fd.cFileName);
    size_t b = xml.find("<name>"), e = xml.find("</name>");
    // In a do-while loop, continue jumps to the condition, so a file without a name is skipped and
    // the search still advances.
    if (b == std::string::npos || e == std::string::npos) continue;
    // 6 is the length of "<name>". For "<name>Home</name>", b is 0 and e is 10, so four characters
    // are taken from offset 6.
    std::string name = xml.substr(b + 6, e - b - 6);
    for (size_t at; (at = name.find("&quot;")) != std::string::npos;) name.replace(at, 6, "\"");
    out.push_back({Wide(name), xml});
  } while (FindNextFileW(f, &fd));
  FindClose(f);
  return out;
}

// Zeroed memory gives the fields that callers of this function leave unset, such as index and
// flags, a defined value of 0.
void* Allocate(size_t n) { return HeapAlloc(Heap(), HEAP_ZERO_MEMORY, n); }

}  // namespace

extern "C" {

__declspec(dllexport) DWORD WlanOpenHandle(DWORD version, PVOID, PDWORD negotiated, PHANDLE client) {
  Log("WlanOpenHandle version=" + std::to_string(version));
  if (!negotiated || !client) return ERROR_INVALID_PARAMETER;
  if (Fails("open")) return ERROR_ACCESS_DENIED;
  *negotiated = version;
  *client = kClient;
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WlanCloseHandle(HANDLE client, PVOID) {
  Log("WlanCloseHandle");
  return client == kClient ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

__declspec(dllexport) PVOID WlanAllocateMemory(DWORD n) { return Allocate(n); }

__declspec(dllexport) VOID WlanFreeMemory(PVOID p) {
  Log("WlanFreeMemory");
  // A null pointer is logged but not freed; a failed HeapFree adds a second line that a test can
  // look for.
  if (p && !HeapFree(Heap(), 0, p)) Log("WlanFreeMemory foreign pointer");
}

__declspec(dllexport) DWORD WlanEnumInterfaces(HANDLE client, PVOID, InterfaceList** list) {
  Log("WlanEnumInterfaces");
  if (client != kClient || !list) return ERROR_INVALID_PARAMETER;
  if (Fails("enum")) return ERROR_ACCESS_DENIED;
  auto* l = static_cast<InterfaceList*>(Allocate(sizeof(InterfaceList)));
  l->count = 1;
  l->items[0].guid = kInterface;
  lstrcpyW(l->items[0].description, L"Test wireless adapter");
  l->items[0].state = 1;
  *list = l;
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WlanGetProfileList(HANDLE client, const GUID* iface, PVOID, ProfileList** list) {
  Log("WlanGetProfileList");
  if (client != kClient || !iface || !list || !IsEqualGUID(*iface, kInterface)) return ERROR_INVALID_PARAMETER;
  std::vector<Profile> profiles = Profiles();
  // ProfileList already holds one item, so three profiles get room for four, and an empty list is
  // still a complete structure.
  auto* l = static_cast<ProfileList*>(Allocate(sizeof(ProfileList) + profiles.size() * sizeof(ProfileInfo)));
  l->count = static_cast<DWORD>(profiles.size());
  // Copies at most 255 characters plus the terminator, so a longer name is cut to fit.
  for (size_t i = 0; i < profiles.size(); ++i) lstrcpynW(l->items[i].name, profiles[i].name.c_str(), 256);
  *list = l;
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WlanGetProfile(HANDLE client, const GUID* iface, LPCWSTR name, PVOID, LPWSTR* xml,
                                           DWORD* flags, DWORD* access) {
  // Taken before anything else because flags is both input and output and is overwritten on
  // success. A null pointer counts as 0, so the key is masked.
  DWORD asked = flags ? *flags : 0;
  Log("WlanGetProfile " + Narrow(name ? name : L"") + " flags=" + std::to_string(asked));
  if (client != kClient || !iface || !name || !xml) return ERROR_INVALID_PARAMETER;
  for (const Profile& p : Profiles()) {
    if (p.name != name) continue;
    std::string text = p.xml;
    if (!(asked & kPlainTextKey)) {
      size_t b = text.find("<keyMaterial>"), e = text.find("</keyMaterial>");
      // 13 is the length of "<keyMaterial>". Only the text between the tags is replaced, so the
      // XML keeps its structure.
      if (b != std::string::npos && e != std::string::npos) text.replace(b + 13, e - b - 13, "01000000D08C9DDF0115D1118C7A00C0");
    }
    std::wstring w = Wide(text);
    auto* out = static_cast<wchar_t*>(Allocate((w.size() + 1) * sizeof(wchar_t)));
    lstrcpyW(out, w.c_str());
    *xml = out;
    // Reports only the plain-text bit: a request of 5 comes back as 4.
    if (flags) *flags = asked & kPlainTextKey;
    if (access) *access = 0x20000 | 0x1 | 0x2;
    return ERROR_SUCCESS;
  }
  return ERROR_NOT_FOUND;
}

#if !defined(ZL_WLAN_WITHOUT_SET_PROFILE)
__declspec(dllexport) DWORD WlanSetProfile(HANDLE client, const GUID* iface, DWORD flags, LPCWSTR xml, LPCWSTR sd,
                                           BOOL overwrite, PVOID, DWORD* reason) {
  // Numbers the set-N.xml files from 1 for the life of the process; calls refused for bad
  // arguments use up no number.
  static int count = 0;
  Log("WlanSetProfile flags=" + std::to_string(flags) + " overwrite=" + std::to_string(overwrite) +
      " sd=" + (sd ? "set" : "null"));
  if (client != kClient || !iface || !xml || !reason) return ERROR_INVALID_PARAMETER;
  *reason = 0;
  wchar_t keyFile[1024] = {};
  // Checked during the call itself, so the log shows whether the caller removed the file before or
  // after this point.
  DWORD n = GetEnvironmentVariableW(L"ZL_WLAN_KEY_FILE", keyFile, 1024);
  if (n && n < 1024) {
    Log(std::string("WlanSetProfile keyfile=") +
        (GetFileAttributesW(keyFile) != INVALID_FILE_ATTRIBUTES ? "present" : "absent"));
  }
  Append(Dir() + L"set-" + std::to_wstring(++count) + L".xml", Narrow(xml));
  return ERROR_SUCCESS;
}
#endif

}  // extern "C"
