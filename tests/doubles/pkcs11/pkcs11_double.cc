// A smart card module for tests: a PKCS #11 module of its own declarations (laid out as the
// platform's real modules are: on Windows 1-byte packing and a 32-bit unsigned long, on Linux
// the natural layout), holding one RSA key pair per process (Crypto++), with its slots and
// answers scripted by a file and every call it receives appended to a log, so tests check the
// order of calls.
//
//   ZL_TEST_P11_SCRIPT  file of "key value" lines, read at every call:
//                         slots N          tokens present (slot ids 7, 8, ...; default 0)
//                         closed I         index of a slot whose sessions fail to open (repeatable)
//                         pin TEXT         the user PIN (default "1234")
//                         logged_in 1      the user is already logged in
//                         no_keys 1        the token holds no key
//                         drop NAME        that entry point is missing from the function list
//                         grow N           a fill writes what fits and reports N bytes more, with success
//                         unavailable W    W "size" or "fill": that step reports CK_UNAVAILABLE_INFORMATION
//                                          as the length, with success
//                         slot_count N     the slot count query answers N
//                         slot_fill N      the slot list fill answers N, writing only the slots it has
//   ZL_TEST_P11_LOG     file that receives one line per call
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "../vendor_double_env.h"

#if defined(_WIN32)
#include <windows.h>
#define P11_EXPORT extern "C" __declspec(dllexport)
typedef uint32_t CK_ULONG;
#pragma pack(push, 1)
#else
#define P11_EXPORT extern "C" __attribute__((visibility("default")))
typedef unsigned long CK_ULONG;
#endif

typedef CK_ULONG CK_RV;
struct CK_VERSION {
  unsigned char major, minor;
};
struct CK_ATTRIBUTE {
  CK_ULONG type;
  void* pValue;
  CK_ULONG ulValueLen;
};
struct CK_MECHANISM {
  CK_ULONG mechanism;
  void* pParameter;
  CK_ULONG ulParameterLen;
};
typedef void* AnyFn;  // entry points as the list holds them
struct CK_FUNCTION_LIST {
  CK_VERSION version;
  AnyFn fn[68];
};
#if defined(_WIN32)
#pragma pack(pop)
static_assert(sizeof(CK_ATTRIBUTE) == 16, "Windows modules are packed");
static_assert(sizeof(CK_FUNCTION_LIST) == 2 + 68 * 8, "Windows modules are packed");
#endif

namespace {

constexpr CK_RV kOk = 0, kGeneralError = 5, kArgumentsBad = 7, kKeyHandleInvalid = 0x60, kPinIncorrect = 0xA0,
                kSessionHandleInvalid = 0xB3, kTokenNotPresent = 0xE0, kUserAlreadyLoggedIn = 0x100,
                kUserNotLoggedIn = 0x101, kBufferTooSmall = 0x150, kOperationNotInitialized = 0x91, kSlotIdInvalid = 3,
                kMechanismInvalid = 0x70;
constexpr CK_ULONG kFirstSlot = 7, kPublicHandle = 41, kPrivateHandle = 42;

using vendor_double::Env;

// Clears a buffer the PIN or a plaintext passed through: tests watch every heap block freed
// while the adapter runs for copies of them, and the module's own copies must not count.
void Wipe(void* p, size_t n) {
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  while (n--) *b++ = 0;
}
void Wipe(std::string& s) { Wipe(&s[0], s.size()); }

struct Script {
  CK_ULONG slots = 0;
  std::set<CK_ULONG> closed;
  std::string pin = "1234";
  bool loggedIn = false, noKeys = false;
  std::set<std::string> dropped;
  CK_ULONG grow = 0;
  std::string unavailable;
  bool slotCountSet = false, slotFillSet = false;
  CK_ULONG slotCount = 0, slotFill = 0;
  ~Script() { Wipe(pin); }
};

// Read through buffers of our own (the file's text holds the PIN), wiped before they go.
Script ReadScript() {
  Script s;
  std::FILE* f = std::fopen(Env("ZL_TEST_P11_SCRIPT").c_str(), "rb");
  if (!f) return s;
  char buffer[4096], line[1024];
  std::setvbuf(f, buffer, _IOFBF, sizeof buffer);
  while (std::fgets(line, sizeof line, f)) {
    std::string_view text(line);
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
    std::string_view key = text.substr(0, text.find_first_of(" \t\r\n")), value = text.substr(key.size());
    value.remove_prefix(std::min(value.find_first_not_of(" \t\r\n"), value.size()));
    auto number = [&] { return std::strtoul(std::string(value).c_str(), nullptr, 10); };
    if (key == "slots") s.slots = number();
    if (key == "closed") s.closed.insert(number());
    if (key == "pin") s.pin.assign(value.data(), value.size());
    if (key == "logged_in") s.loggedIn = value == "1";
    if (key == "no_keys") s.noKeys = value == "1";
    if (key == "drop") s.dropped.insert(std::string(value));
    if (key == "grow") s.grow = number();
    if (key == "unavailable") s.unavailable.assign(value.data(), value.size());
    if (key == "slot_count") s.slotCountSet = true, s.slotCount = number();
    if (key == "slot_fill") s.slotFillSet = true, s.slotFill = number();
  }
  std::fclose(f);
  Wipe(line, sizeof line);
  Wipe(buffer, sizeof buffer);
  return s;
}

std::mutex g_lock;

void Log(const std::string& line) {
  std::string path = Env("ZL_TEST_P11_LOG");
  if (path.empty()) return;
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << line << "\n";
}

std::string Num(CK_ULONG v) { return std::to_string(static_cast<unsigned long long>(v)); }

// One key pair for the life of the process.
struct Keys {
  CryptoPP::AutoSeededRandomPool rng;
  CryptoPP::InvertibleRSAFunction priv;
  CryptoPP::RSAFunction pub;
  Keys() {
    priv.Initialize(rng, 1024);
    pub = CryptoPP::RSAFunction(priv);
  }
};
Keys& TheKeys() {
  static Keys keys;
  return keys;
}

struct Session {
  CK_ULONG slot;
  CK_ULONG findClass = 0;
  bool finding = false;
  CK_ULONG cryptKey = 0;
  int crypt = 0;  // 1 encrypt, 2 decrypt
};
std::map<CK_ULONG, Session> g_sessions;
CK_ULONG g_nextSession = 100;
std::set<CK_ULONG> g_loggedIn;  // slots
bool g_initialized = false;

std::string Bytes(const CryptoPP::Integer& v) {
  std::string s(v.MinEncodedSize(), '\0');
  v.Encode(reinterpret_cast<CryptoPP::byte*>(&s[0]), s.size());
  return s;
}

constexpr CK_ULONG kUnavailableInformation = ~CK_ULONG{0};

// A length query (no buffer) or a fill, as scripted: a hostile module may report a length
// other than what it wrote, and success all the same.
CK_RV Give(const std::string& value, unsigned char* out, CK_ULONG* length) {
  Script s = ReadScript();
  if (!out) {
    *length = s.unavailable == "size" ? kUnavailableInformation : static_cast<CK_ULONG>(value.size());
    return kOk;
  }
  if (s.grow || s.unavailable == "fill") {
    std::memcpy(out, value.data(), std::min<size_t>(value.size(), *length));
    *length = s.grow ? static_cast<CK_ULONG>(value.size() + s.grow) : kUnavailableInformation;
    return kOk;
  }
  if (*length < value.size()) {
    *length = static_cast<CK_ULONG>(value.size());
    return kBufferTooSmall;
  }
  std::memcpy(out, value.data(), value.size());
  *length = static_cast<CK_ULONG>(value.size());
  return kOk;
}

CK_RV Initialize(void* args) {
  std::lock_guard<std::mutex> hold(g_lock);
  Log("C_Initialize" + std::string(args ? " args" : ""));
  if (g_initialized) return 0x191;
  g_initialized = true;
  return kOk;
}

CK_RV Finalize(void*) {
  std::lock_guard<std::mutex> hold(g_lock);
  Log("C_Finalize");
  g_initialized = false;
  return kOk;
}

CK_RV GetSlotList(unsigned char present, CK_ULONG* list, CK_ULONG* count) {
  std::lock_guard<std::mutex> hold(g_lock);
  Script s = ReadScript();
  Log("C_GetSlotList " + Num(present) + (list ? " list" : " count"));
  if (!count) return kArgumentsBad;
  if (!list && s.slotCountSet) return *count = s.slotCount, kOk;
  if (list && s.slotFillSet) {
    for (CK_ULONG i = 0; i < s.slots && i < *count; ++i) list[i] = kFirstSlot + i;
    *count = s.slotFill;
    return kOk;
  }
  if (list) {
    if (*count < s.slots) {
      *count = s.slots;
      return kBufferTooSmall;
    }
    for (CK_ULONG i = 0; i < s.slots; ++i) list[i] = kFirstSlot + i;
  }
  *count = s.slots;
  return kOk;
}

CK_RV OpenSession(CK_ULONG slot, CK_ULONG flags, void*, void*, CK_ULONG* session) {
  std::lock_guard<std::mutex> hold(g_lock);
  Script s = ReadScript();
  Log("C_OpenSession " + Num(slot) + " flags " + Num(flags));
  if (slot < kFirstSlot || slot >= kFirstSlot + s.slots) return kSlotIdInvalid;
  if (s.closed.count(slot - kFirstSlot)) return kTokenNotPresent;
  *session = g_nextSession++;
  g_sessions[*session] = Session{slot};
  return kOk;
}

CK_RV CloseAllSessions(CK_ULONG slot) {
  std::lock_guard<std::mutex> hold(g_lock);
  Log("C_CloseAllSessions " + Num(slot));
  for (auto it = g_sessions.begin(); it != g_sessions.end();) {
    it = it->second.slot == slot ? g_sessions.erase(it) : std::next(it);
  }
  g_loggedIn.erase(slot);
  return kOk;
}

Session* Find(CK_ULONG session) {
  auto it = g_sessions.find(session);
  return it == g_sessions.end() ? nullptr : &it->second;
}

CK_RV Login(CK_ULONG session, CK_ULONG user, unsigned char* pin, CK_ULONG length) {
  std::lock_guard<std::mutex> hold(g_lock);
  Script s = ReadScript();
  Session* ss = Find(session);
  Log("C_Login " + (ss ? Num(ss->slot) : std::string("?")) + " user " + Num(user));
  if (!ss) return kSessionHandleInvalid;
  if (s.loggedIn || g_loggedIn.count(ss->slot)) return kUserAlreadyLoggedIn;
  if (length != s.pin.size() || (length > 0 && std::memcmp(pin, s.pin.data(), length) != 0)) return kPinIncorrect;
  g_loggedIn.insert(ss->slot);
  return kOk;
}

CK_RV Logout(CK_ULONG session) {
  std::lock_guard<std::mutex> hold(g_lock);
  Session* ss = Find(session);
  Log("C_Logout " + (ss ? Num(ss->slot) : std::string("?")));
  if (!ss) return kSessionHandleInvalid;
  if (!g_loggedIn.erase(ss->slot)) return kUserNotLoggedIn;
  return kOk;
}

CK_RV FindObjectsInit(CK_ULONG session, CK_ATTRIBUTE* templ, CK_ULONG count) {
  std::lock_guard<std::mutex> hold(g_lock);
  Session* ss = Find(session);
  if (!ss) return kSessionHandleInvalid;
  // The adapter's search: class, the encrypt or decrypt flag, key type RSA, each the width the
  // standard gives it on this platform.
  auto ulong = [](const CK_ATTRIBUTE& a, CK_ULONG* v) {
    if (a.ulValueLen != sizeof(CK_ULONG) || !a.pValue) return false;
    std::memcpy(v, a.pValue, sizeof *v);
    return true;
  };
  CK_ULONG keyClass = 0, keyType = 99;
  bool ok = count == 3 && templ && templ[0].type == 0 && ulong(templ[0], &keyClass) && templ[2].type == 0x100 &&
            ulong(templ[2], &keyType) && keyType == 0 && templ[1].ulValueLen == 1 && templ[1].pValue &&
            *static_cast<unsigned char*>(templ[1].pValue) == 1 && templ[1].type == (keyClass == 3 ? 0x105u : 0x104u);
  Log("C_FindObjectsInit " + (ok ? Num(keyClass) : std::string("bad template")));
  ss->finding = true;
  ss->findClass = ok ? keyClass : 0;
  return kOk;
}

CK_RV FindObjects(CK_ULONG session, CK_ULONG* objects, CK_ULONG max, CK_ULONG* count) {
  std::lock_guard<std::mutex> hold(g_lock);
  Script s = ReadScript();
  Log("C_FindObjects " + Num(max));
  Session* ss = Find(session);
  if (!ss) return kSessionHandleInvalid;
  if (!ss->finding) return kOperationNotInitialized;
  *count = 0;
  bool visible = ss->findClass == 2 || (ss->findClass == 3 && (s.loggedIn || g_loggedIn.count(ss->slot)));
  if (!s.noKeys && visible && max >= 1) {
    objects[0] = ss->findClass == 2 ? kPublicHandle : kPrivateHandle;
    *count = 1;
    ss->findClass = 0;
  }
  return kOk;
}

CK_RV FindObjectsFinal(CK_ULONG session) {
  std::lock_guard<std::mutex> hold(g_lock);
  Log("C_FindObjectsFinal");
  Session* ss = Find(session);
  if (!ss) return kSessionHandleInvalid;
  ss->finding = false;
  return kOk;
}

CK_RV GetAttributeValue(CK_ULONG session, CK_ULONG object, CK_ATTRIBUTE* templ, CK_ULONG count) {
  std::lock_guard<std::mutex> hold(g_lock);
  Log("C_GetAttributeValue " + Num(count));
  if (!Find(session)) return kSessionHandleInvalid;
  if (object != kPublicHandle) return kKeyHandleInvalid;
  CK_RV rv = kOk;
  for (CK_ULONG i = 0; i < count; ++i) {
    std::string value;
    if (templ[i].type == 0x120)
      value = Bytes(TheKeys().pub.GetModulus());
    else if (templ[i].type == 0x122)
      value = Bytes(TheKeys().pub.GetPublicExponent());
    else
      return 0x12;
    CK_RV r = Give(value, static_cast<unsigned char*>(templ[i].pValue), &templ[i].ulValueLen);
    if (r != kOk) rv = r;
  }
  return rv;
}

CK_RV CryptInit(int kind, CK_ULONG session, CK_MECHANISM* mechanism, CK_ULONG key) {
  std::lock_guard<std::mutex> hold(g_lock);
  Log(std::string(kind == 1 ? "C_EncryptInit " : "C_DecryptInit ") + Num(key));
  Session* ss = Find(session);
  if (!ss) return kSessionHandleInvalid;
  if (!mechanism || mechanism->mechanism != 1 || mechanism->pParameter || mechanism->ulParameterLen) {
    return kMechanismInvalid;
  }
  if (key != (kind == 1 ? kPublicHandle : kPrivateHandle)) return kKeyHandleInvalid;
  ss->crypt = kind;
  ss->cryptKey = key;
  return kOk;
}

CK_RV Crypt(int kind, CK_ULONG session, unsigned char* in, CK_ULONG inLength, unsigned char* out, CK_ULONG* outLength) {
  std::lock_guard<std::mutex> hold(g_lock);
  Log(std::string(kind == 1 ? "C_Encrypt" : "C_Decrypt") + (out ? " fill" : " size"));
  Session* ss = Find(session);
  if (!ss) return kSessionHandleInvalid;
  if (ss->crypt != kind) return kOperationNotInitialized;
  Keys& keys = TheKeys();
  std::string result;
  struct WipeOnExit {
    std::string& s;
    ~WipeOnExit() { Wipe(s); }
  } wipeResult{result};
  try {
    if (kind == 1) {
      CryptoPP::RSAES_PKCS1v15_Encryptor enc(keys.pub);
      if (inLength > enc.FixedMaxPlaintextLength()) return 0x21;  // CKR_DATA_LEN_RANGE
      if (!out) return Give(std::string(enc.FixedCiphertextLength(), '\0'), nullptr, outLength);
      result.resize(enc.FixedCiphertextLength());
      enc.Encrypt(keys.rng, in, inLength, reinterpret_cast<CryptoPP::byte*>(&result[0]));
    } else {
      CryptoPP::RSAES_PKCS1v15_Decryptor dec(keys.priv);
      if (!out) return Give(std::string(dec.FixedMaxPlaintextLength(), '\0'), nullptr, outLength);
      result.resize(dec.FixedMaxPlaintextLength());
      auto r = dec.Decrypt(keys.rng, in, inLength, reinterpret_cast<CryptoPP::byte*>(&result[0]));
      if (!r.isValidCoding) {
        ss->crypt = 0;
        return 0x40;  // CKR_ENCRYPTED_DATA_INVALID
      }
      result.resize(r.messageLength);
    }
  } catch (...) {
    ss->crypt = 0;
    return kGeneralError;
  }
  CK_RV rv = Give(result, out, outLength);
  if (rv == kOk) ss->crypt = 0;
  return rv;
}

CK_RV EncryptInit(CK_ULONG s, CK_MECHANISM* m, CK_ULONG k) { return CryptInit(1, s, m, k); }
CK_RV DecryptInit(CK_ULONG s, CK_MECHANISM* m, CK_ULONG k) { return CryptInit(2, s, m, k); }
CK_RV Encrypt(CK_ULONG s, unsigned char* i, CK_ULONG n, unsigned char* o, CK_ULONG* on) {
  return Crypt(1, s, i, n, o, on);
}
CK_RV Decrypt(CK_ULONG s, unsigned char* i, CK_ULONG n, unsigned char* o, CK_ULONG* on) {
  return Crypt(2, s, i, n, o, on);
}
CK_RV NotSupported() { return 0x54; }  // CKR_FUNCTION_NOT_SUPPORTED

CK_FUNCTION_LIST g_list;

template <class F>
AnyFn Any(F f) {
  return reinterpret_cast<void*>(f);
}

}  // namespace

P11_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
  std::lock_guard<std::mutex> hold(g_lock);
  Log("C_GetFunctionList");
  if (!list) return kArgumentsBad;
  Script s = ReadScript();
  g_list.version = {2, 20};
  for (AnyFn& f : g_list.fn) f = Any(&NotSupported);
  const std::pair<int, std::pair<const char*, AnyFn>> entries[] = {
      {0, {"C_Initialize", Any(&Initialize)}},
      {1, {"C_Finalize", Any(&Finalize)}},
      {3, {"C_GetFunctionList", Any(&C_GetFunctionList)}},
      {4, {"C_GetSlotList", Any(&GetSlotList)}},
      {12, {"C_OpenSession", Any(&OpenSession)}},
      {14, {"C_CloseAllSessions", Any(&CloseAllSessions)}},
      {18, {"C_Login", Any(&Login)}},
      {19, {"C_Logout", Any(&Logout)}},
      {24, {"C_GetAttributeValue", Any(&GetAttributeValue)}},
      {26, {"C_FindObjectsInit", Any(&FindObjectsInit)}},
      {27, {"C_FindObjects", Any(&FindObjects)}},
      {28, {"C_FindObjectsFinal", Any(&FindObjectsFinal)}},
      {29, {"C_EncryptInit", Any(&EncryptInit)}},
      {30, {"C_Encrypt", Any(&Encrypt)}},
      {33, {"C_DecryptInit", Any(&DecryptInit)}},
      {34, {"C_Decrypt", Any(&Decrypt)}},
  };
  for (const auto& e : entries) g_list.fn[e.first] = s.dropped.count(e.second.first) ? nullptr : e.second.second;
  *list = &g_list;
  return kOk;
}
