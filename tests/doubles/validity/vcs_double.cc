// The sensor client library for tests, with its own declarations: sensors that arrive, become
// ready (and may leave) on the library's own event thread as a script says, captures that
// complete when the script swipes a finger on that sensor, and a database of users with their
// data. Every call is appended to a log.
//
//   ZL_TEST_VCS_SCRIPT  lines, read when the client is created:
//                         sensor ID FLASH ARRIVE_MS READY_MS   a sensor (FLASH 0 or 1)
//                         swipe ID AFTER_MS                   a capture on ID completes after AFTER_MS
//                         db_open STATUS                      opening answers STATUS until formatted
//                         user HEX                            a user whose data 9126 is HEX
//                         user_fail STATUS                    a user whose data 9126 cannot be read
//                         remove ID AT_MS                     the sensor ID is unplugged at AT_MS
//                         capture_fail ID AFTER_MS STATUS     a capture on ID fails after AFTER_MS
//                         nostart ID                          a capture on ID never reports its start
//   ZL_TEST_VCS_LOG     file that receives one line per call
#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../vendor_double_env.h"

#if defined(_WIN32)
#include <windows.h>
#define VCS_EXPORT extern "C" __declspec(dllexport)
#else
#define VCS_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

typedef int32_t VCS_STATUS;
typedef void (*ClientCb)(void*, void*, void*);
typedef void (*SensorCb)(void*, void*, void*);
typedef void (*CaptureCb)(void*, VCS_STATUS, void*);

using vendor_double::Env;

// Lives on the stack of the thread that calls the handler, so the handler must not keep the event,
// nor the text from vcsEventGetData, after it returns. The ids sent are 1 for a removal, 2 for an
// arrival, 3 for ready and 8 for a capture's start.
struct Event {
  uint32_t id;
  std::string data;
  VCS_STATUS status;
};

struct Sensor {
  std::string id;
  // The times are milliseconds. A swipeMs below 0 means no swipe is scripted, a removeMs below 0
  // that the sensor sends no removal event.
  int flash = 0, arriveMs = 0, readyMs = 0, swipeMs = -1, removeMs = -1;
  VCS_STATUS captureStatus = 0;
  bool reportsStart = true;
  SensorCb handler = nullptr;
  void* userData = nullptr;
  std::thread capture;
  bool aborted = false;
};

// Never freed: the process may end with our threads still known to the adapter.
struct State {
  std::mutex lock;
  std::condition_variable cv;
  std::map<std::string, Sensor*> sensors;
  std::vector<Sensor*> retired;  // a former client's sensors: their threads may still run
  std::vector<std::string> order;
  std::vector<std::string> users;
  std::map<size_t, VCS_STATUS> userFailures;  // by place in |users|
  VCS_STATUS dbOpen = 0;
  // vcsClientCreate resets neither this nor dbOpen, so a format still counts for the next client.
  bool formatted = false;
  ClientCb clientHandler = nullptr;
  void* clientUserData = nullptr;
  std::thread events;
  bool stop = false;
  // Index of the user the next open call hands out; its address also serves as the storage handle.
  size_t nextUser = 0;
};
State& S() {
  static State* s = new State;
  return *s;
}

void Log(const std::string& line) {
  std::string path = Env("ZL_TEST_VCS_LOG");
  if (path.empty()) return;
  // A lock apart from State::lock, as the event and capture threads log too; like State it is
  // never freed, so a late thread can still use it.
  static std::mutex* logLock = new std::mutex;
  std::lock_guard<std::mutex> hold(*logLock);
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << line << "\n";
}

// Sensor ids are device names: case does not matter.
std::string Key(std::string id) {
  for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return id;
}

std::string Narrow(const char16_t* s) {
  std::string out;
  while (s && *s) out.push_back(static_cast<char>(*s++));
  return out;
}

// Lines take effect in order: one that refers to a sensor must come after its sensor line, and is
// ignored otherwise.
void ReadScript() {
  State& s = S();
  std::ifstream in(Env("ZL_TEST_VCS_SCRIPT"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string key;
    w >> key;
    if (key == "sensor") {
      Sensor* x = new Sensor;
      w >> x->id >> x->flash >> x->arriveMs >> x->readyMs;
      s.sensors[Key(x->id)] = x;
      s.order.push_back(Key(x->id));
    } else if (key == "swipe") {
      std::string id;
      int ms;
      w >> id >> ms;
      if (s.sensors.count(Key(id))) s.sensors[Key(id)]->swipeMs = ms;
    } else if (key == "db_open") {
      w >> s.dbOpen;
    } else if (key == "user") {
      std::string hex;
      w >> hex;
      std::string bytes;
      for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      s.users.push_back(bytes);
    } else if (key == "user_fail") {
      VCS_STATUS status = 0;
      w >> status;
      // Recorded before the push, so the size is the new user's index: after one user line,
      // "user_fail 5" sets userFailures[1] to 5. The empty entry keeps later users at their own
      // places.
      s.userFailures[s.users.size()] = status;
      s.users.push_back(std::string());
    } else if (key == "capture_fail") {
      std::string id;
      int ms;
      VCS_STATUS status;
      w >> id >> ms >> status;
      if (s.sensors.count(Key(id))) s.sensors[Key(id)]->swipeMs = ms, s.sensors[Key(id)]->captureStatus = status;
    } else if (key == "nostart") {
      std::string id;
      w >> id;
      if (s.sensors.count(Key(id))) s.sensors[Key(id)]->reportsStart = false;
    } else if (key == "remove") {
      std::string id;
      int ms;
      w >> id >> ms;
      if (s.sensors.count(Key(id))) s.sensors[Key(id)]->removeMs = ms;
    }
  }
}

// Turns the script into one list of timed events and delivers them through the client handler,
// counting from the start of this thread. With "sensor A 0 10 50" and "remove A 200" the handler
// gets id 2 at 10 ms, 3 at 50 ms and 1 at 200 ms. A removal is only an event: the Sensor stays in
// the map and can still be opened.
void EventThread() {
  State& s = S();
  struct Due {
    int at;
    uint32_t id;
    std::string sensor;
  };
  std::vector<Due> due;
  for (const std::string& id : s.order) {
    due.push_back({s.sensors[id]->arriveMs, 2, s.sensors[id]->id});
    due.push_back({s.sensors[id]->readyMs, 3, s.sensors[id]->id});
    if (s.sensors[id]->removeMs >= 0) due.push_back({s.sensors[id]->removeMs, 1, s.sensors[id]->id});
  }
  // std::sort is not stable, so events with equal times may come in either order.
  std::sort(due.begin(), due.end(), [](const Due& a, const Due& b) { return a.at < b.at; });
  auto start = std::chrono::steady_clock::now();
  for (const Due& d : due) {
    {
      std::unique_lock<std::mutex> hold(s.lock);
      // Waits for a fixed point in time, so the time spent in handlers does not add to the later
      // waits. True means stop was set, and the remaining events are dropped.
      if (s.cv.wait_until(hold, start + std::chrono::milliseconds(d.at), [&] { return s.stop; })) return;
    }
    Event e{d.id, d.sensor, 0};
    Log("event " + std::to_string(d.id) + " " + d.sensor);
    // Called with the lock released, so the handler may call functions that take it.
    s.clientHandler(nullptr, s.clientUserData, &e);
  }
}

// Compares addresses without dereferencing h. Sensors of an earlier client are no longer in the
// map, so their handles give null.
Sensor* Find(void* h) {
  for (auto& x : S().sensors) {
    if (x.second == h) return x.second;
  }
  return nullptr;
}

}  // namespace

VCS_EXPORT VCS_STATUS vcsClientCreate(void** client, void* userData) {
  Log("vcsClientCreate");
  if (!client || !userData) return 40;
  // A new client starts from the script again: the attached sensors arrive anew.
  State& s = S();
  // The old event thread reads the sensor map, so it must end before the map is cleared; unless it
  // was stopped, this waits until it has delivered its last event.
  if (s.events.joinable()) s.events.join();
  for (auto& x : s.sensors) s.retired.push_back(x.second);
  s.sensors.clear();
  s.order.clear();
  s.users.clear();
  s.userFailures.clear();
  s.stop = false;
  ReadScript();
  *client = &S();
  return 0;
}

VCS_EXPORT VCS_STATUS vcsClientEventsAddCallback(void* client, ClientCb handler, void* userData) {
  Log("vcsClientEventsAddCallback");
  State& s = S();
  if (client != &s || !handler) return 4;
  s.clientHandler = handler;
  s.clientUserData = userData;
  // Started last, as the thread reads the handler and user data without a lock. The script's times
  // run from here, not from vcsClientCreate.
  s.events = std::thread(EventThread);
  return 0;
}

VCS_EXPORT VCS_STATUS vcsClientEventsRemoveCallback(void* client, ClientCb, void*) {
  Log("vcsClientEventsRemoveCallback");
  State& s = S();
  if (client != &s) return 4;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    // Set under the lock so that the change cannot fall between the thread's check of stop and its
    // wait, where the notify would be lost.
    s.stop = true;
  }
  s.cv.notify_all();
  // Once this returns, the event thread makes no more client callbacks. A thread cannot join
  // itself, so this must not be called from the client handler.
  if (s.events.joinable()) s.events.join();
  return 0;
}

VCS_EXPORT VCS_STATUS vcsClientDestroy(void* client) {
  Log("vcsClientDestroy");
  // Frees nothing: sensors stay reachable until the next vcsClientCreate retires them.
  return client == &S() ? 0 : 4;
}

VCS_EXPORT VCS_STATUS vcsSetParam(void* client, int32_t parameter, int32_t value) {
  Log("vcsSetParam " + std::to_string(parameter) + " " + std::to_string(value));
  return client == &S() ? 0 : 4;
}

VCS_EXPORT VCS_STATUS vcsEventGetId(void* event, uint32_t* id) {
  if (!event || !id) return 40;
  *id = static_cast<Event*>(event)->id;
  return 0;
}

VCS_EXPORT VCS_STATUS vcsEventGetData(void* event, const char** data) {
  if (!event || !data) return 40;
  *data = static_cast<Event*>(event)->data.c_str();
  return 0;
}

VCS_EXPORT VCS_STATUS vcsEventGetStatus(void* event, VCS_STATUS* status) {
  if (!event || !status) return 40;
  *status = static_cast<Event*>(event)->status;
  return 0;
}

VCS_EXPORT VCS_STATUS vcsSensorOpenW(void* client, const char16_t* id, void** sensor) {
  std::string name = Narrow(id);
  Log("vcsSensorOpenW " + name);
  if (client != &S() || !sensor) return 40;
  auto it = S().sensors.find(Key(name));
  if (it == S().sensors.end()) return 22;
  *sensor = it->second;
  return 0;
}

VCS_EXPORT VCS_STATUS vcsSensorEventsAddCallback(void* sensor, SensorCb handler, void* userData) {
  Sensor* x = Find(sensor);
  if (!x || !handler) return 14;
  Log("vcsSensorEventsAddCallback " + x->id);
  x->handler = handler;
  x->userData = userData;
  return 0;
}

VCS_EXPORT VCS_STATUS vcsSensorEventsRemoveCallback(void* sensor, SensorCb, void*) {
  Sensor* x = Find(sensor);
  if (!x) return 14;
  Log("vcsSensorEventsRemoveCallback " + x->id);
  x->handler = nullptr;
  return 0;
}

VCS_EXPORT VCS_STATUS vcsSensorGetDeviceInfo(void* sensor, void* info) {
  Sensor* x = Find(sensor);
  if (!x || !info) return 14;
  uint32_t flash = x->flash;
  // The caller's block must hold at least 64 bytes; the flash value takes bytes 44 to 47 and the
  // rest is zero.
  std::memset(info, 0, 64);
  std::memcpy(static_cast<char*>(info) + 44, &flash, 4);
  return 0;
}

VCS_EXPORT VCS_STATUS vcsSensorLEDSetEvent(void* sensor, int32_t event) {
  Sensor* x = Find(sensor);
  if (!x) return 14;
  Log("vcsSensorLEDSetEvent " + x->id + " " + std::to_string(event));
  return 0;
}

VCS_EXPORT VCS_STATUS vcsSensorGetFingerprintAsyncW(void* sensor, CaptureCb done, void* userData, void* buffer) {
  Sensor* x = Find(sensor);
  if (!x || !done || !buffer) return 14;
  Log("vcsSensorGetFingerprintAsyncW " + x->id);
  // Waits out an earlier capture of this sensor, since assigning to a joinable std::thread ends
  // the process. A done callback must not start the next capture here, as it would join its own
  // thread.
  if (x->capture.joinable()) x->capture.join();
  x->aborted = false;
  x->capture = std::thread([x, done, userData, buffer] {
    Event started{8, "", 0};
    if (x->handler && x->reportsStart) x->handler(x, x->userData, &started);
    std::unique_lock<std::mutex> hold(S().lock);
    // Without a scripted swipe the wait is 120000 ms; when that runs out, the capture ends just as
    // a swipe would.
    int wait = x->swipeMs >= 0 ? x->swipeMs : 120000;
    // wait_for returns the predicate's value: true only after an abort, false when the time ran
    // out.
    bool aborted = S().cv.wait_for(hold, std::chrono::milliseconds(wait), [x] { return x->aborted; });
    // done may close the sensor, and that takes the same lock.
    hold.unlock();
    bool failed = !aborted && x->captureStatus != 0;
    Log(std::string("capture ") + (aborted ? "aborted " : failed ? "failed " : "swiped ") + x->id);
    // An abort wins over a scripted failure. Aborted gives null and 501; "capture_fail A 30 7"
    // gives null and 7; a swipe gives back the caller's own buffer pointer and 0. The buffer's
    // contents are not written.
    done(aborted || failed ? nullptr : buffer, aborted ? 501 : x->captureStatus, userData);
  });
  return 0;
}

VCS_EXPORT VCS_STATUS vcsSensorAbortFingerprint(void* sensor) {
  Sensor* x = Find(sensor);
  if (!x) return 14;
  Log("vcsSensorAbortFingerprint " + x->id);
  {
    std::lock_guard<std::mutex> hold(S().lock);
    x->aborted = true;
  }
  S().cv.notify_all();
  return 0;
}

VCS_EXPORT VCS_STATUS vcsSensorClose(void* sensor) {
  Sensor* x = Find(sensor);
  if (!x) return 14;
  Log("vcsSensorClose " + x->id);
  vcsSensorAbortFingerprint(sensor);
  // A done callback that closes its sensor runs on the capture thread itself and cannot join it;
  // the thread is then joined by the next capture or close. From other threads, done has returned
  // by the time the close does.
  if (x->capture.joinable() && x->capture.get_id() != std::this_thread::get_id()) x->capture.join();
  return 0;
}

VCS_EXPORT VCS_STATUS vcsDatabaseOpenW(void* client, const char16_t* path, void** database) {
  Log("vcsDatabaseOpenW " + Narrow(path));
  if (client != &S() || !database) return 40;
  if (S().dbOpen != 0 && !S().formatted) return S().dbOpen;
  *database = &S().users;
  return 0;
}

VCS_EXPORT VCS_STATUS vcsDatabaseFormatDatabaseW(void* client, const char16_t* path) {
  Log("vcsDatabaseFormatDatabaseW " + Narrow(path));
  if (client != &S()) return 40;
  S().formatted = true;
  return 0;
}

VCS_EXPORT VCS_STATUS vcsDatabaseCreateAppStorage(void* database, const char* name, int32_t flags, void** storage) {
  Log(std::string("vcsDatabaseCreateAppStorage ") + (name ? name : "null") + " " + std::to_string(flags));
  if (database != &S().users || !storage) return 71;
  *storage = &S().nextUser;
  return 0;
}

// User handles point into the users vector, so they last until the next vcsClientCreate clears it.
VCS_EXPORT VCS_STATUS vcsDatabaseOpenFirstUser(void* storage, void** user) {
  Log("vcsDatabaseOpenFirstUser");
  if (storage != &S().nextUser || !user) return 40;
  S().nextUser = 0;
  if (S().users.empty()) return 65;
  *user = &S().users[S().nextUser++];
  return 0;
}

VCS_EXPORT VCS_STATUS vcsDatabaseOpenNextUser(void* storage, void** user) {
  Log("vcsDatabaseOpenNextUser");
  if (storage != &S().nextUser || !user) return 40;
  if (S().nextUser >= S().users.size()) return 65;
  *user = &S().users[S().nextUser++];
  return 0;
}

VCS_EXPORT VCS_STATUS vcsDatabaseGetUserData(void* user, uint32_t id, void** data, uint32_t* size) {
  Log("vcsDatabaseGetUserData " + std::to_string(id));
  if (!user || !data || !size || id != 9126) return 79;
  const std::string& bytes = *static_cast<std::string*>(user);
  // The handle's distance from the start of the vector is the user's index, the key of
  // userFailures. A failure returns before *data and *size are set.
  auto failure = S().userFailures.find(static_cast<size_t>(static_cast<std::string*>(user) - S().users.data()));
  if (failure != S().userFailures.end()) return failure->second;
  *data = std::malloc(bytes.size() + 1);
  // The extra byte keeps malloc from being asked for 0 bytes, for which it may return null; the
  // size reported leaves it out.
  std::memcpy(*data, bytes.data(), bytes.size());
  *size = static_cast<uint32_t>(bytes.size());
  return 0;
}

// Frees with the C runtime that allocated the block, which the caller's may not be.
VCS_EXPORT VCS_STATUS vcsBufferFree(void* buffer) {
  std::free(buffer);
  return 0;
}

VCS_EXPORT VCS_STATUS vcsDatabaseCloseUser(void*) { return Log("vcsDatabaseCloseUser"), 0; }
VCS_EXPORT VCS_STATUS vcsDatabaseCloseAppStorage(void*) { return Log("vcsDatabaseCloseAppStorage"), 0; }
VCS_EXPORT VCS_STATUS vcsDatabaseClose(void*) { return Log("vcsDatabaseClose"), 0; }

// The rest of the library's table: present, and never called by the adapter.
#define VCS_UNUSED(name)              \
  VCS_EXPORT VCS_STATUS name(void*) { \
    Log(#name " (not expected)");     \
    return 6;                         \
  }
VCS_UNUSED(vcsDatabaseCloseTemplate)
VCS_UNUSED(vcsDatabaseDeleteUser)
VCS_UNUSED(vcsDatabaseExSetTemplateData)
VCS_UNUSED(vcsTemplateSetFinger)
VCS_UNUSED(vcsTemplateGetData)
VCS_UNUSED(vcsDatabaseCreateTemplate)
VCS_UNUSED(vcsDatabaseSetUserData)
VCS_UNUSED(vcsDatabaseCreateUser)
VCS_UNUSED(vcsMatcherClose)
VCS_UNUSED(vcsTemplateSetUserID)
VCS_UNUSED(vcsTemplateGetDataSize)
VCS_UNUSED(vcsMatcherAddImageToTemplate)
VCS_UNUSED(vcsImageGetRows)
VCS_UNUSED(vcsImageGetColumns)
VCS_UNUSED(vcsImageGetQuality)
VCS_UNUSED(vcsHandleDestroy)
VCS_UNUSED(vcsMatcherCheckImageQuality)
VCS_UNUSED(vcsMatcherOpen)
VCS_UNUSED(vcsMatchResultsGetUserID)
VCS_UNUSED(vcsMatchResultsGetStatus)
VCS_UNUSED(vcsMatcherMatchImageToTemplates)
VCS_UNUSED(vcsSensorLEDSwipeRejected)
VCS_UNUSED(vcsSensorLEDSwipeAccepted)
VCS_UNUSED(vcsMatcherExtractTemplate)
VCS_UNUSED(vcsDatabaseEraseDatabase)
VCS_UNUSED(vcsDatabaseOpenNextTemplate)
VCS_UNUSED(vcsDatabaseExGetTemplateData)
VCS_UNUSED(vcsDatabaseOpenFirstTemplate)
VCS_UNUSED(vcsMatchResultsGetScore)
VCS_UNUSED(vcsMatcherMatchTemplates)
VCS_UNUSED(vcsMatcherSetAccuracy)
VCS_UNUSED(vcsEventFreeDataString)
VCS_UNUSED(vcsEventGetDataStringW)
VCS_UNUSED(vcsSensorGetVersionW)
VCS_UNUSED(vcsDatabaseDeleteUserData)
