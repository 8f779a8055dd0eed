// The biometric service as a test sees it. Its answers follow the script file named by
// ZL_WINBIO_SCRIPT, one instruction a line:
//   units N                how many fingerprint units are present (none without a script)
//   enrolled 0|1           whether the calling user has enrolled fingers
//   verify OUTCOME         the next WinBioVerify's answer, in order: match, reject DETAIL,
//                          unknown, nomatch, nomatchflag (success but no match flag),
//                          cancel (waits for WinBioCancel), enrolling, fail
// When the outcomes run out, WinBioVerify waits for WinBioCancel like a sensor waiting for a
// finger. A changed script starts again from its first outcome. Every call is appended to the
// file named by ZL_WINBIO_LOG, one line each. Memory handed out comes from a private heap and
// WinBioFree tells its own blocks from foreign ones.
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace {

using HR = HRESULT;
constexpr HR kUnknownId = static_cast<HR>(0x80098003u);
constexpr HR kCanceled = static_cast<HR>(0x80098004u);
constexpr HR kNoMatch = static_cast<HR>(0x80098005u);
constexpr HR kEnrollmentInProgress = static_cast<HR>(0x80098007u);
constexpr HR kBadCapture = static_cast<HR>(0x80098008u);
constexpr HR kDeviceFailure = static_cast<HR>(0x80098006u);

// The service's own unit record: larger than the first field the caller reads.
struct Unit {
  ULONG unitId;
  ULONG poolType;
  ULONG factor;
  wchar_t description[64];
};

struct SidIdentity {
  ULONG type;
  ULONG size;
  BYTE data[68];
};

std::mutex g_lock;
std::condition_variable g_changed;
std::string g_loaded;  // the script text the outcomes below came from
int g_units = 0;
bool g_enrolled = false;
std::deque<std::string> g_outcomes;
ULONG g_nextSession = 0x5A00;
std::map<ULONG, bool> g_sessions;  // open sessions and whether they were cancelled
HANDLE g_heap = nullptr;

std::string Env(const char* name) {
  char buf[2048];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

void Log(const std::string& line) {
  std::string path = Env("ZL_WINBIO_LOG");
  if (path.empty()) return;
  std::ofstream(path, std::ios::app) << line << "\n";
}

// Re-reads the script; called with g_lock held.
void Reload() {
  std::string path = Env("ZL_WINBIO_SCRIPT");
  std::string text;
  if (!path.empty()) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  if (text == g_loaded && !g_loaded.empty()) return;
  g_loaded = text;
  g_units = 0;
  g_enrolled = false;
  g_outcomes.clear();
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "units") {
      words >> g_units;
    } else if (word == "enrolled") {
      int e = 0;
      words >> e;
      g_enrolled = e != 0;
    } else if (word == "verify") {
      std::string rest;
      std::getline(words, rest);
      g_outcomes.push_back(
          rest.substr(rest.find_first_not_of(' ') == std::string::npos ? rest.size() : rest.find_first_not_of(' ')));
    }
  }
}

void* Allocate(size_t n) {
  if (!g_heap) g_heap = HeapCreate(0, 0, 0);
  return HeapAlloc(g_heap, HEAP_ZERO_MEMORY, n);
}

std::string Hex(ULONG v) {
  char b[16];
  std::snprintf(b, sizeof b, "%lx", static_cast<unsigned long>(v));
  return b;
}

// Whether |id| names the user this process runs as.
bool IsCallingUser(const SidIdentity* id) {
  if (!id || id->type != 3 || id->size == 0 || id->size > 68) return false;
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  BYTE buf[256];
  DWORD n = 0;
  bool same = false;
  if (GetTokenInformation(token, TokenUser, buf, sizeof buf, &n)) {
    PSID sid = reinterpret_cast<TOKEN_USER*>(buf)->User.Sid;
    same = GetLengthSid(sid) == id->size && EqualSid(sid, const_cast<BYTE*>(id->data));
  }
  CloseHandle(token);
  return same;
}

}  // namespace

extern "C" {

HRESULT WINAPI WinBioFree(PVOID address) {
  std::lock_guard<std::mutex> l(g_lock);
  bool own = address && g_heap && HeapValidate(g_heap, 0, address);
  Log(std::string("Free ") + (own ? "own" : "foreign"));
  if (own) HeapFree(g_heap, 0, address);
  return own ? S_OK : E_INVALIDARG;
}

HRESULT WINAPI WinBioEnumBiometricUnits(ULONG factor, Unit** units, SIZE_T* count) {
  std::lock_guard<std::mutex> l(g_lock);
  Reload();
  Log("EnumBiometricUnits factor=" + std::to_string(factor));
  if (!units || !count) return E_POINTER;
  *units = nullptr;
  *count = 0;
  if (factor != 8) return E_INVALIDARG;
  if (g_units > 0) {
    Unit* u = static_cast<Unit*>(Allocate(sizeof(Unit) * g_units));
    for (int i = 0; i < g_units; ++i) {
      u[i].unitId = 0x31 + i;
      u[i].poolType = 1;
      u[i].factor = 8;
      wcscpy(u[i].description, L"scripted sensor");
    }
    *units = u;
  }
  *count = static_cast<SIZE_T>(g_units);
  return S_OK;
}

HRESULT WINAPI WinBioOpenSession(ULONG factor, ULONG pool, ULONG flags, ULONG* unitArray, SIZE_T unitCount,
                                 GUID* database, ULONG* session) {
  std::lock_guard<std::mutex> l(g_lock);
  Reload();
  Log("OpenSession factor=" + std::to_string(factor) + " pool=" + std::to_string(pool) +
      " flags=" + std::to_string(flags) + " units=" + std::to_string(unitArray ? 1 : 0) + "/" +
      std::to_string(unitCount) + " db=" + std::to_string(reinterpret_cast<uintptr_t>(database)));
  if (!session) return E_POINTER;
  if (g_units <= 0) return static_cast<HR>(0x8009800Du);  // no units in the pool
  if (factor != 8 || pool != 1) return E_INVALIDARG;
  ULONG s = ++g_nextSession;
  g_sessions[s] = false;
  *session = s;
  return S_OK;
}

HRESULT WINAPI WinBioVerify(ULONG session, SidIdentity* identity, UCHAR subFactor, ULONG* unitId, BOOLEAN* match,
                            ULONG* rejectDetail) {
  std::unique_lock<std::mutex> l(g_lock);
  Reload();
  bool user = IsCallingUser(identity);
  Log("Verify session=" + Hex(session) + " user=" + (user ? "self" : "other") +
      " subfactor=" + std::to_string(subFactor));
  if (!g_sessions.count(session)) return E_HANDLE;
  if (unitId) *unitId = 0;
  if (match) *match = FALSE;
  if (rejectDetail) *rejectDetail = 0;
  std::string outcome = g_outcomes.empty() ? "wait" : g_outcomes.front();
  if (!g_outcomes.empty()) g_outcomes.pop_front();
  std::istringstream words(outcome);
  std::string what;
  words >> what;
  if (what == "cancel" || what == "wait") {
    g_changed.wait(l, [&] { return !g_sessions.count(session) || g_sessions[session]; });
    Log("Verify cancelled session=" + Hex(session));
    return kCanceled;
  }
  if (unitId) *unitId = 0x31;
  if (what == "match") {
    if (!user) return kUnknownId;
    if (match) *match = TRUE;
    return S_OK;
  }
  if (what == "reject") {
    ULONG d = 0;
    words >> d;
    if (rejectDetail) *rejectDetail = d;
    return kBadCapture;
  }
  if (what == "unknown") return kUnknownId;
  if (what == "nomatchflag") return S_OK;  // success without the match flag: not a match
  if (what == "nomatch") return kNoMatch;
  if (what == "enrolling") return kEnrollmentInProgress;
  return kDeviceFailure;
}

HRESULT WINAPI WinBioIdentify(ULONG, void*, void*, void*, void*) {
  Log("Identify");
  return E_NOTIMPL;
}

HRESULT WINAPI WinBioCancel(ULONG session) {
  std::lock_guard<std::mutex> l(g_lock);
  Log("Cancel session=" + Hex(session));
  auto it = g_sessions.find(session);
  if (it == g_sessions.end()) return E_HANDLE;
  it->second = true;
  g_changed.notify_all();
  return S_OK;
}

HRESULT WINAPI WinBioCloseSession(ULONG session) {
  std::lock_guard<std::mutex> l(g_lock);
  Log("CloseSession session=" + Hex(session));
  if (!g_sessions.erase(session)) return E_HANDLE;
  g_changed.notify_all();
  return S_OK;
}

HRESULT WINAPI WinBioEnumEnrollments(ULONG session, ULONG unitId, SidIdentity* identity, UCHAR** subFactors,
                                     SIZE_T* count) {
  std::lock_guard<std::mutex> l(g_lock);
  Reload();
  bool user = IsCallingUser(identity);
  Log("EnumEnrollments session=" + Hex(session) + " unit=" + Hex(unitId) + " user=" + (user ? "self" : "other"));
  if (!g_sessions.count(session)) return E_HANDLE;
  if (!subFactors || !count) return E_POINTER;
  if (!user || !g_enrolled) return kUnknownId;
  UCHAR* s = static_cast<UCHAR*>(Allocate(2));
  s[0] = 1;
  s[1] = 6;
  *subFactors = s;
  *count = 2;
  return S_OK;
}

HRESULT WINAPI WinBioRegisterEventMonitor(ULONG, ULONG, void*, void*) { return E_NOTIMPL; }
HRESULT WINAPI WinBioUnregisterEventMonitor(ULONG) { return E_NOTIMPL; }

}  // extern "C"
