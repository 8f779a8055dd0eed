// The fingerprint library's card store for tests, with its own declarations: cards of one
// identity kept in a text file, every call appended to a log (with the handles it was given,
// so tests check that each open has its close), and answers that tests can override.
//
//   ZL_TEST_TRUEAPI_STORE    the store: one line per card property, "<name hex> <number> <value hex>"
//                            (number 0 with value "-" marks a card without properties)
//   ZL_TEST_TRUEAPI_LOG      file that receives one line per call, "load" and "unload"
//   ZL_TEST_TRUEAPI_ANSWERS  "TA_Init=-3,TA_GetApp=4": these calls answer that status and do nothing
//                            else (a failing TA_Init or TA_GetApp fills no handle)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "../vendor_double_env.h"

#if defined(_WIN32)
#include <windows.h>
#define TA_EXPORT extern "C" __declspec(dllexport)
#else
#define TA_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

typedef short TASTATUS;
constexpr TASTATUS kOk = 0, kNotFound = 2, kBadHandle = 6, kBadArgument = 7;

using vendor_double::Env;

// Each exported call holds this for its whole run, so a store update is not interleaved with
// another. Give, Check, Load and Save expect it to be held already.
std::mutex g_lock;

void Log(const std::string& line) {
  std::string path = Env("ZL_TEST_TRUEAPI_LOG");
  if (path.empty()) return;
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << line << "\n";
}

// Overridden answer of |call|, if any.
bool Answer(const std::string& call, TASTATUS* status) {
  std::stringstream all(Env("ZL_TEST_TRUEAPI_ANSWERS"));
  std::string item;
  while (std::getline(all, item, ',')) {
    size_t eq = item.find('=');
    // The whole name before '=' must match, blanks included: in "TA_Init=-3, TA_GetApp=4" the
    // second name starts with a space and overrides nothing. The first match wins, and without one
    // *status stays unset.
    if (eq != std::string::npos && item.substr(0, eq) == call) {
      *status = static_cast<TASTATUS>(std::atoi(item.c_str() + eq + 1));
      return true;
    }
  }
  return false;
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  // An empty field would vanish when Load splits the line at whitespace, so it is written as "-".
  return out.empty() ? "-" : out;
}

std::string Unhex(const std::string& hex) {
  if (hex == "-") return "";
  std::string out;
  // Two digits make one byte, so "417a" gives "Az"; a lone last digit is dropped, and std::stoi
  // throws on a pair that does not start with a hex digit.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

using Store = std::map<std::string, std::map<int, std::string>>;  // card name -> property -> bytes

// The card calls read the file again instead of keeping a copy, so tests can edit the store
// between calls. A file that cannot be opened counts as an empty store.
Store Load() {
  Store store;
  std::ifstream in(Env("ZL_TEST_TRUEAPI_STORE"));
  std::string name, value;
  int number;
  while (in >> name >> number >> value) {
    // Indexing creates the card even for a number 0 line, which is how a card without properties
    // survives a reload; number 0 therefore cannot hold a value of its own.
    auto& card = store[Unhex(name)];
    if (number != 0) card[number] = Unhex(value);
  }
  return store;
}

void Save(const Store& store) {
  std::ofstream out(Env("ZL_TEST_TRUEAPI_STORE"), std::ios::trunc);
  for (const auto& card : store) {
    out << Hex(card.first) << " 0 -\n";
    for (const auto& p : card.second) out << Hex(card.first) << " " << p.first << " " << Hex(p.second) << "\n";
  }
}

// Handles this library gave out, by kind; a handle is the address of an object of ours.
struct Object {
  char kind;  // 'c' context, 'a' application, 'i' identity, 'k' card
  // Set for cards only. It is a name, not a link into the store, so a handle outlives its card's
  // deletion.
  std::string card;
};
std::set<Object*> g_live;

void* Give(char kind, const std::string& card = "") {
  Object* o = new Object{kind, card};
  g_live.insert(o);
  return o;
}

std::string Id(void* h) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", h);
  return buf;
}

Object* Check(void** handle, char kind) {
  // Membership is tested on the address alone, before the object is read, so a released or foreign
  // handle is not dereferenced.
  if (!handle || !g_live.count(static_cast<Object*>(*handle))) return nullptr;
  Object* o = static_cast<Object*>(*handle);
  return o->kind == kind ? o : nullptr;
}

TASTATUS Release(const char* call, void** handle, char kind) {
  std::lock_guard<std::mutex> hold(g_lock);
  Object* o = Check(handle, kind);
  // Logged before the delete, with the same address text as at the opening, so the two lines can
  // be paired. The caller's variable is not cleared.
  Log(std::string(call) + " " + (o ? Id(o) : "bad handle"));
  if (!o) return kBadHandle;
  g_live.erase(o);
  delete o;
  return kOk;
}

struct Lifetime {
  Lifetime() { Log("load"); }
  ~Lifetime() { Log("unload"); }
} g_lifetime;

}  // namespace

TA_EXPORT TASTATUS TA_Init(const char* reserved, const char* product, int flags, void** context) {
  std::lock_guard<std::mutex> hold(g_lock);
  Log(std::string("TA_Init ") + (reserved && !*reserved ? "empty " : "? ") + (product ? product : "null") + " " +
      std::to_string(flags));
  TASTATUS s;
  // Status -3 is the exception among the overrides: the call goes on, hands out a live context and
  // still returns -3, so the caller has a context to free. Any other override returns here with
  // *context untouched.
  if (Answer("TA_Init", &s) && s != -3) return s;
  if (!context) return kBadArgument;
  *context = Give('c');
  Log("context " + Id(*context));
  return Answer("TA_Init", &s) ? s : kOk;
}

TA_EXPORT TASTATUS TA_Free(void** context) { return Release("TA_Free", context, 'c'); }

TA_EXPORT TASTATUS TA_SetProperty(void** context, int property, const void* value, int size) {
  std::lock_guard<std::mutex> hold(g_lock);
  // Only one-byte values pass; the order of the && terms keeps a null value from being read below.
  // Nothing is stored.
  bool ok = Check(context, 'c') && value && size == 1;
  Log("TA_SetProperty " + std::to_string(property) + " " +
      (ok ? std::to_string(*static_cast<const unsigned char*>(value)) : std::string("bad")));
  return ok ? kOk : kBadArgument;
}

TA_EXPORT TASTATUS TA_GetApp(void** context, int which, void** application) {
  std::lock_guard<std::mutex> hold(g_lock);
  TASTATUS s;
  if (Answer("TA_GetApp", &s)) return Log("TA_GetApp fails"), s;
  if (!Check(context, 'c') || which != 1 || !application) return Log("TA_GetApp bad"), kBadArgument;
  *application = Give('a');
  Log("TA_GetApp " + Id(*application));
  return kOk;
}

TA_EXPORT TASTATUS TA_GetIdentity(void** context, int which, void** identity) {
  std::lock_guard<std::mutex> hold(g_lock);
  TASTATUS s;
  if (Answer("TA_GetIdentity", &s)) return Log("TA_GetIdentity fails"), s;
  if (!Check(context, 'c') || which != 1 || !identity) return Log("TA_GetIdentity bad"), kBadArgument;
  *identity = Give('i');
  Log("TA_GetIdentity " + Id(*identity));
  return kOk;
}

// The kind letter makes a handle of another kind a bad handle here, and that object stays live.
TA_EXPORT TASTATUS TA_App_Release(void** application) { return Release("TA_App_Release", application, 'a'); }
TA_EXPORT TASTATUS TA_Id_Release(void** identity) { return Release("TA_Id_Release", identity, 'i'); }
TA_EXPORT TASTATUS TA_Card_Release(void** card) { return Release("TA_Card_Release", card, 'k'); }

TA_EXPORT TASTATUS TA_Id_CreateCard(void** identity, const char* name, int kind, void** card) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!Check(identity, 'i') || !name || kind != 1 || !card) return Log("TA_Id_CreateCard bad"), kBadArgument;
  Store store = Load();
  // Indexing adds an empty card, or leaves an existing one of that name with its properties.
  store[name];
  Save(store);
  *card = Give('k', name);
  Log("TA_Id_CreateCard " + std::string(name) + " " + Id(*card));
  return kOk;
}

TA_EXPORT TASTATUS TA_Id_GetCard(void** identity, const char* name, int kind, int mode, void** card) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!Check(identity, 'i') || !name || kind != 1 || mode != 1 || !card) return Log("TA_Id_GetCard bad"), kBadArgument;
  Store store = Load();
  if (!store.count(name)) return Log("TA_Id_GetCard " + std::string(name) + " missing"), kNotFound;
  *card = Give('k', name);
  Log("TA_Id_GetCard " + std::string(name) + " " + Id(*card));
  return kOk;
}

TA_EXPORT TASTATUS TA_Card_SetProperty(void** card, int flags, int property, const char16_t* value, int size) {
  std::lock_guard<std::mutex> hold(g_lock);
  Object* o = Check(card, 'k');
  // The value is a UTF-16 text with its NUL; the size says so in bytes.
  size_t units = 0;
  while (value && value[units]) ++units;
  // The terminator counts: "ab" needs size 6, an empty text 2.
  if (!o || !value || size != static_cast<int>(units * 2 + 2)) return Log("TA_Card_SetProperty bad"), kBadArgument;
  Log("TA_Card_SetProperty " + std::to_string(property) + " " + std::to_string(flags));
  Store store = Load();
  // The bytes are kept with the terminator, so a later read returns what was passed in. On a
  // deleted card this indexing creates the card again.
  store[o->card][property] = std::string(reinterpret_cast<const char*>(value), size);
  Save(store);
  return kOk;
}

TA_EXPORT TASTATUS TA_Card_GetProperty(void** card, int property, int bufferSize, void* buffer, int* size) {
  std::lock_guard<std::mutex> hold(g_lock);
  Object* o = Check(card, 'k');
  if (!o || !size) return Log("TA_Card_GetProperty bad"), kBadArgument;
  Log("TA_Card_GetProperty " + std::to_string(property) + (buffer ? " read " + std::to_string(bufferSize) : " size"));
  Store store = Load();
  auto c = store.find(o->card);
  if (c == store.end() || !c->second.count(property)) return kNotFound;
  const std::string& value = c->second[property];
  *size = static_cast<int>(value.size());
  // Without a buffer the call only reports the size. *size is the full length even when the copy
  // is cut: 6 stored bytes and a 4-byte buffer give 4 bytes, size 6 and kOk.
  if (buffer && bufferSize > 0) std::memcpy(buffer, value.data(), std::min<size_t>(value.size(), bufferSize));
  return kOk;
}

TA_EXPORT TASTATUS TA_Card_Delete(void** card) {
  std::lock_guard<std::mutex> hold(g_lock);
  Object* o = Check(card, 'k');
  if (!o) return Log("TA_Card_Delete bad"), kBadArgument;
  Log("TA_Card_Delete " + o->card);
  Store store = Load();
  // Only the stored card goes; the handle stays live until TA_Card_Release.
  store.erase(o->card);
  Save(store);
  return kOk;
}
