#include "unlock/validity.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/vendor_libraries.h"
#include "text/utf.h"

namespace zl::unlock {
namespace {

// ---- our declarations of the client library ------------------------------------------------
using Handle = void*;
using VcsStatus = int32_t;
using ClientHandler = void (*)(Handle unused, void* userData, Handle event);
using SensorHandler = void (*)(Handle sensor, void* userData, Handle event);
using CaptureHandler = void (*)(void* captured, VcsStatus status, void* userData);

using ClientCreate_t = VcsStatus (*)(Handle* client, void* userData);
using ClientDestroy_t = VcsStatus (*)(Handle client);
using ClientEventsCallback_t = VcsStatus (*)(Handle client, ClientHandler handler, void* userData);
using SetParam_t = VcsStatus (*)(Handle client, int32_t parameter, int32_t value);
using EventGetId_t = VcsStatus (*)(Handle event, uint32_t* id);
using EventGetData_t = VcsStatus (*)(Handle event, const char** data);
using EventGetStatus_t = VcsStatus (*)(Handle event, VcsStatus* status);
using SensorOpen_t = VcsStatus (*)(Handle client, const char16_t* id, Handle* sensor);
using SensorClose_t = VcsStatus (*)(Handle sensor);
using SensorEventsCallback_t = VcsStatus (*)(Handle sensor, SensorHandler handler, void* userData);
using SensorGetDeviceInfo_t = VcsStatus (*)(Handle sensor, void* info);
using SensorLedSetEvent_t = VcsStatus (*)(Handle sensor, int32_t event);
using SensorGetFingerprintAsync_t = VcsStatus (*)(Handle sensor, CaptureHandler done, void* userData, void* buffer);
using SensorAbort_t = VcsStatus (*)(Handle sensor);
using DatabaseOpen_t = VcsStatus (*)(Handle client, const char16_t* path, Handle* database);
using DatabaseFormat_t = VcsStatus (*)(Handle client, const char16_t* path);
using CreateAppStorage_t = VcsStatus (*)(Handle database, const char* name, int32_t flags, Handle* storage);
using OpenUser_t = VcsStatus (*)(Handle storage, Handle* user);
using GetUserData_t = VcsStatus (*)(Handle user, uint32_t id, void** data, uint32_t* size);
using BufferFree_t = VcsStatus (*)(void* buffer);
using Close_t = VcsStatus (*)(Handle object);

// Every entry point must be present, in this order, though only some are called.
const char* const kEntryNames[] = {
    "vcsDatabaseClose",
    "vcsDatabaseCloseAppStorage",
    "vcsDatabaseCloseUser",
    "vcsDatabaseCloseTemplate",
    "vcsDatabaseDeleteUser",
    "vcsDatabaseExSetTemplateData",
    "vcsTemplateSetFinger",
    "vcsTemplateGetData",
    "vcsDatabaseCreateTemplate",
    "vcsDatabaseSetUserData",
    "vcsDatabaseCreateUser",
    "vcsDatabaseCreateAppStorage",
    "vcsDatabaseFormatDatabaseW",
    "vcsDatabaseOpenW",
    "vcsMatcherClose",
    "vcsTemplateSetUserID",
    "vcsTemplateGetDataSize",
    "vcsMatcherAddImageToTemplate",
    "vcsImageGetRows",
    "vcsImageGetColumns",
    "vcsImageGetQuality",
    "vcsHandleDestroy",
    "vcsMatcherCheckImageQuality",
    "vcsMatcherOpen",
    "vcsMatchResultsGetUserID",
    "vcsMatchResultsGetStatus",
    "vcsMatcherMatchImageToTemplates",
    "vcsSensorLEDSwipeRejected",
    "vcsSensorLEDSwipeAccepted",
    "vcsMatcherExtractTemplate",
    "vcsDatabaseEraseDatabase",
    "vcsSetParam",
    "vcsDatabaseOpenNextUser",
    "vcsDatabaseOpenNextTemplate",
    "vcsBufferFree",
    "vcsDatabaseGetUserData",
    "vcsDatabaseExGetTemplateData",
    "vcsDatabaseOpenFirstTemplate",
    "vcsDatabaseOpenFirstUser",
    "vcsSensorLEDSetEvent",
    "vcsMatchResultsGetScore",
    "vcsMatcherMatchTemplates",
    "vcsMatcherSetAccuracy",
    "vcsClientEventsAddCallback",
    "vcsClientCreate",
    "vcsClientDestroy",
    "vcsClientEventsRemoveCallback",
    "vcsSensorGetFingerprintAsyncW",
    "vcsSensorAbortFingerprint",
    "vcsEventFreeDataString",
    "vcsEventGetDataStringW",
    "vcsEventGetId",
    "vcsEventGetStatus",
    "vcsEventGetData",
    "vcsSensorEventsAddCallback",
    "vcsSensorEventsRemoveCallback",
    "vcsSensorOpenW",
    "vcsSensorClose",
    "vcsSensorGetVersionW",
    "vcsSensorGetDeviceInfo",
    "vcsDatabaseDeleteUserData",
};
static_assert(sizeof(kEntryNames) / sizeof(kEntryNames[0]) == 61, "the client library's entry table");

// ---- statuses and fixed values -------------------------------------------------------------
constexpr VcsStatus kOk = 0, kOutOfMemory = 2, kRefused = 7, kBadHandleSensor = 14, kNullClient = 16, kOutOfRange = 17,
                    kSensorsNotFound = 19, kOpenFailed = 22, kNullPointer = 40, kUnexpected = 54, kUserMissing = 65,
                    kNotOpenCompletely = 200, kServiceStopped = 500, kCaptureStopped = 501, kWrongGroupState = 1001,
                    kGroupNotSetUp = 1002, kNoFlash = 1003, kNoSensors = 1005, kTimeout = 1006;
constexpr uint32_t kSignature = 0xBABEFACE;
constexpr uint32_t kEventRemoved = 1, kEventArrived = 2, kEventReady = 3;
constexpr uint32_t kSensorCaptureComplete = 5, kSensorCaptureStatus = 7, kSensorCaptureStarted = 8;
constexpr uint32_t kUserDataId = 9126;
constexpr size_t kMaxIdLength = 100, kPathUnits = 260, kCaptureBuffer = 520, kDeviceInfoSize = 512;
constexpr size_t kFlashFieldOffset = 44;
constexpr int kModeSensor = 0, kModeFile = 1, kModeChoose = 2;
constexpr int kStateNotSetUp = 0, kStateClosed = 1, kStateOpen = 2, kStateCapturing = 3;
constexpr auto kArrivalStep = std::chrono::milliseconds(2000);
constexpr auto kLongWait = std::chrono::milliseconds(60000);

using Clock = std::chrono::steady_clock;

struct SensorRecord {
  std::mutex own;  // guards |removed| while the sensor is taken away
  std::u16string id;
  bool databaseSensor = false;
  std::atomic<bool> removed{false};
  std::atomic<Handle> sensor{nullptr};
  std::atomic<int> captureState{0};  // 0 idle, 1 capturing, 2 complete
  std::atomic<VcsStatus> captureStatus{0};
  std::atomic<bool> captureStarted{false}, captureDone{false};
  bool hasFlash = false;
};

struct SensorGroup {
  std::unique_ptr<std::recursive_mutex> lock;  // made at initialisation; handlers find none before
  std::list<std::unique_ptr<SensorRecord>> records;
  std::atomic<int> state{kStateNotSetUp};
  std::atomic<bool> abort{false};
};

struct ClientContext {
  Handle client = nullptr;
  std::vector<unsigned char> captureBuffer;
  std::u16string lastError;
  VcsStatus lastStatus = 0;
  bool hasStatus = false;
  Handle databaseClient = nullptr;
  std::u16string databasePath;
  uint32_t signature = 0;
};

struct Entries {
  ClientCreate_t clientCreate;
  ClientDestroy_t clientDestroy;
  ClientEventsCallback_t clientAddCallback, clientRemoveCallback;
  SetParam_t setParam;
  EventGetId_t eventId;
  EventGetData_t eventData;
  EventGetStatus_t eventStatus;
  SensorOpen_t sensorOpen;
  SensorClose_t sensorClose;
  SensorEventsCallback_t sensorAddCallback, sensorRemoveCallback;
  SensorGetDeviceInfo_t deviceInfo;
  SensorLedSetEvent_t led;
  SensorGetFingerprintAsync_t capture;
  SensorAbort_t abortCapture;
  DatabaseOpen_t databaseOpen;
  DatabaseFormat_t databaseFormat;
  CreateAppStorage_t createAppStorage;
  OpenUser_t firstUser, nextUser;
  GetUserData_t userData;
  BufferFree_t bufferFree;
  Close_t closeUser, closeAppStorage, closeDatabase;
};

// Process-wide adapter state. The methods run one at a time (method lock); the library's
// handlers reach the group under the group lock; the counters are read by polling.
struct ValidityState {
  std::mutex methods;
  std::mutex records;  // guards the last-error record
  bool initialised = false;
  platform::DynamicLibrary library;
  Entries fn{};
  std::atomic<VcsStatus> status{kUnexpected};
  std::atomic<int> mode{kModeChoose};
  std::atomic<uint32_t> arrivals{0}, ready{0};
  bool sensorsOpened = false;
  std::u16string databaseSensorId;
  SensorGroup group;
  ClientContext context;
};
ValidityState g_v;

// Set when the swipe dialog has been or must be ended; nothing shows the dialog in this adapter
// yet, so it is never set.
std::atomic<bool> g_swipeDialogClosed{false};

// ---- the last-error record -----------------------------------------------------------------
void Record(const char* text, VcsStatus status, bool withStatus, unsigned line) {
  char buf[512];
  bool bare = withStatus && (status == 19 || status == 22 || status == 200 || (status >= 1004 && status <= 1009));
  if (withStatus && bare) {
    std::snprintf(buf, sizeof buf, "%s (%d)", text, status);
  } else if (withStatus) {
    std::snprintf(buf, sizeof buf, "%s (%d) - %s(%u)", text, status, "validity.cc", line);
  } else {
    std::snprintf(buf, sizeof buf, "%s - %s(%u)", text, "validity.cc", line);
  }
  std::lock_guard<std::mutex> hold(g_v.records);
  g_v.context.lastError = text::Utf8ToUtf16(buf);
  g_v.context.lastStatus = status;
  g_v.context.hasStatus = withStatus;
}
#define ZL_RECORD(text, status) Record(text, status, true, __LINE__)

bool IsGone(VcsStatus s) { return s == 19 || s == 22 || s == 200 || s == 1004 || s == 1005; }

std::u16string Upper(std::u16string id) {
  if (id.size() > kMaxIdLength) id.resize(kMaxIdLength);
  for (char16_t& c : id) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return id;
}

std::u16string EventId(Handle event) {
  const char* data = nullptr;
  if (g_v.fn.eventData(event, &data) != kOk || !data) return std::u16string();
  return Upper(text::Utf8ToUtf16(data));
}

// ---- sensors -------------------------------------------------------------------------------
void OnSensorEvent(Handle sensor, void* userData, Handle event);
void OnCaptureComplete(void* captured, VcsStatus status, void* userData);

void SensorRemoved(const std::u16string& rawId) {
  std::u16string id = Upper(rawId);
  SensorGroup& g = g_v.group;
  if (!g.lock) return;
  {
    std::lock_guard<std::recursive_mutex> hold(*g.lock);
    for (auto& r : g.records) {
      if (r->removed || r->id != id) continue;
      {
        std::lock_guard<std::mutex> own(r->own);
        r->removed = true;
      }
      if (r->databaseSensor) {
        r->databaseSensor = false;
        g.abort = true;
      }
      Handle sensor = r->sensor.exchange(nullptr);
      if (sensor) {
        SensorClose_t close = g_v.fn.sensorClose;
        std::thread([close, sensor] { close(sensor); }).detach();
      }
      break;
    }
  }
  if (g_v.ready == 0 && g.state == kStateCapturing) g.state = kStateOpen;
}

VcsStatus OpenSensor(SensorRecord* r) {
  if (r->removed) return kOk;
  Handle sensor = nullptr;
  VcsStatus s = g_v.fn.sensorOpen(g_v.context.client, r->id.c_str(), &sensor);
  if (s == kOk) {
    r->sensor = sensor;
    s = g_v.fn.sensorAddCallback(sensor, &OnSensorEvent, r);
    if (s != kOk) {
      ZL_RECORD("ZL_vcsSensorEventsAddCallback failed", s);
    } else {
      unsigned char info[kDeviceInfoSize] = {};
      s = g_v.fn.deviceInfo(sensor, info);
      if (s != kOk) {
        ZL_RECORD("ZL_vcsSensorGetDeviceInfo failed", s);
      } else {
        uint32_t flash = 0;
        std::memcpy(&flash, info + kFlashFieldOffset, sizeof flash);
        r->hasFlash = flash != 0;
      }
    }
  } else {
    ZL_RECORD("vcsSensorOpen failed", s);
  }
  if (s != kOk && IsGone(s)) SensorRemoved(r->id);
  return s;
}

VcsStatus StartCapture(SensorRecord* r) {
  Handle sensor = r->sensor;
  if (!sensor) {
    ZL_RECORD("pSensorCtx->hSensor is VCS_NULL", kBadHandleSensor);
    return kBadHandleSensor;
  }
  int state = r->captureState;
  if (state == 1) return kOk;
  if (state != 0) return kRefused;
  r->captureState = 1;
  r->captureStatus = kOk;
  g_v.fn.led(sensor, 23);
  VcsStatus s = g_v.fn.capture(sensor, &OnCaptureComplete, r, g_v.context.captureBuffer.data());
  if (s == kServiceStopped) {
    ZL_RECORD("Fingerprint operation failed due to Service stop.", s);
  } else if (s != kOk) {
    ZL_RECORD("vcsSensorGetFingerprintAsync failed", s);
  }
  return s;
}

// Polls |done| every |step| until it holds or |limit| has passed.
template <class Done>
bool PollUntil(Done done, std::chrono::milliseconds step, Clock::duration limit) {
  Clock::time_point deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

VcsStatus WaitCaptureStarted(SensorRecord* r) {
  if (PollUntil([&] { return r->captureStarted.load(); }, std::chrono::milliseconds(100), kLongWait)) return kOk;
  ZL_RECORD("Timeout waiting for capture start", kTimeout);
  return kTimeout;
}

void OnClientEvent(Handle, void* userData, Handle event) {
  SensorGroup* g = static_cast<SensorGroup*>(userData);
  if (!g) return;
  if (g->state == kStateNotSetUp) return;  // not set up (1002): nothing to do
  if (g_v.context.signature != kSignature) {
    std::fprintf(stderr, "INVALID VSS_CTX_SIGNATURE(%p:%x)\n", static_cast<void*>(&g_v.context),
                 static_cast<unsigned>(g_v.context.signature));
  }
  if (!g_v.context.client) return ZL_RECORD("pGCtx->hClient is VCS_NULL", kNullClient);
  if (!event) return ZL_RECORD("hEvent is VCS_NULL", kNullPointer);
  uint32_t id = 0;
  if (g_v.fn.eventId(event, &id) != kOk) return;
  if (id == kEventRemoved) {
    std::u16string sensorId = EventId(event);
    if (g_v.arrivals > 0) --g_v.arrivals;
    if (g_v.ready > 0) --g_v.ready;
    SensorRemoved(sensorId);
  } else if (id == kEventArrived) {
    ++g_v.arrivals;
  } else if (id == kEventReady) {
    ++g_v.ready;
    std::u16string sensorId = EventId(event);
    if (!g->lock) return ZL_RECORD("Invalid State", kRefused);
    SensorRecord* record = nullptr;
    {
      std::lock_guard<std::recursive_mutex> hold(*g->lock);
      for (auto& r : g->records) {
        if (r->id == sensorId) record = r.get();
      }
      if (record) {
        // A sensor that comes back reuses its record, everything but its place cleared.
        record->databaseSensor = false;
        record->removed = false;
        record->sensor = nullptr;
        record->captureState = 0;
        record->captureStatus = 0;
        record->captureStarted = false;
        record->captureDone = false;
        record->hasFlash = false;
      } else {
        g->records.push_back(std::make_unique<SensorRecord>());
        record = g->records.back().get();
      }
      record->id = sensorId;
    }
    int state = g->state;
    if (state == kStateOpen || state == kStateCapturing) {
      std::thread([record, state] {
        {
          std::lock_guard<std::recursive_mutex> hold(*g_v.group.lock);
          if (OpenSensor(record) != kOk) return;
          if (state == kStateCapturing && StartCapture(record) != kOk) return;
        }
        // The wait polls a flag the sensor's handler sets: the list stays free meanwhile.
        if (state == kStateCapturing) WaitCaptureStarted(record);
      }).detach();
    }
  }
}

void OnSensorEvent(Handle sensor, void* userData, Handle event) {
  SensorRecord* r = static_cast<SensorRecord*>(userData);
  if (!sensor) return ZL_RECORD("hSensor is VCS_NULL", kBadHandleSensor);
  if (!event) return ZL_RECORD("hEvent is VCS_NULL", kNullPointer);
  if (!r) return;
  uint32_t id = 0;
  if (g_v.fn.eventId(event, &id) != kOk) return;
  if (id == kSensorCaptureComplete) {
    r->captureDone = true;
  } else if (id == kSensorCaptureStatus) {
    VcsStatus s = 0;
    g_v.fn.eventStatus(event, &s);
    r->captureStatus = s;
    r->captureDone = true;
  } else if (id == kSensorCaptureStarted) {
    r->captureStarted = true;
  }
}

void OnCaptureComplete(void*, VcsStatus status, void* userData) {
  SensorRecord* r = static_cast<SensorRecord*>(userData);
  if (!r) return;
  r->captureState = 2;
  if (status == kServiceStopped) {
    ZL_RECORD("Fingerprint operation failed due to Service stop.", status);
  } else if (status != kOk && !IsGone(status) && status != kCaptureStopped) {
    ZL_RECORD("vcsGetFingerprintAsync failed", status);
  }
  r->captureStatus = status;
  r->captureDone = true;
}

VcsStatus WaitForSensors() {
  uint32_t seen = g_v.arrivals;
  Clock::time_point deadline = Clock::now() + kArrivalStep;
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(kArrivalStep);
    uint32_t now = g_v.arrivals;
    if (now != 0 && now == g_v.ready && now == seen) break;
    if (now != seen) {
      deadline += kArrivalStep;
      seen = now;
    }
  }
  if (g_v.arrivals != 0 && g_v.ready != 0) return kOk;
  if (g_v.arrivals != 0) {
    ZL_RECORD("Failed to initialize any of the available sensors.", kTimeout);
  } else {
    ZL_RECORD("Timed out waiting for any sensor to arrive.", kTimeout);
  }
  return kTimeout;
}

VcsStatus OpenAllSensors() {
  SensorGroup& g = g_v.group;
  std::lock_guard<std::recursive_mutex> hold(*g.lock);
  for (auto& r : g.records) {
    VcsStatus s = OpenSensor(r.get());
    if (s != kOk) return s;
    if (Handle sensor = r->sensor) g_v.fn.led(sensor, 28);
  }
  g.state = kStateOpen;
  return kOk;
}

VcsStatus AbortCaptures() {
  SensorGroup& g = g_v.group;
  if (!g.lock) return kUnexpected;
  std::lock_guard<std::recursive_mutex> hold(*g.lock);
  if (g.records.empty()) return kRefused;
  VcsStatus result = kOk;
  for (auto& r : g.records) {
    if (r->removed || r->captureStatus != kOk) continue;
    if (r->captureDone) {
      r->captureDone = false;
      continue;
    }
    Handle sensor = r->sensor;
    result = sensor ? g_v.fn.abortCapture(sensor) : kBadHandleSensor;
    if (result != kOk) {
      ZL_RECORD("ZL_vcsSensorAbortFingerprint failed", result);
      return result;
    }
  }
  g.state = kStateOpen;
  return result;
}

VcsStatus WaitForFinger(SensorRecord** swiped) {
  SensorGroup& g = g_v.group;
  Clock::time_point deadline = Clock::now() + kLongWait;
  for (;;) {
    if (Clock::now() > deadline || g_swipeDialogClosed) {
      ZL_RECORD("Timed out waiting for a fingerprint.", kTimeout);
      return kTimeout;
    }
    bool waiting = false;
    {
      std::lock_guard<std::recursive_mutex> hold(*g.lock);
      std::vector<std::u16string> gone;
      for (auto& r : g.records) {
        VcsStatus s = r->captureStatus;
        if (IsGone(s)) {
          gone.push_back(r->id);
          continue;
        }
        if (g.state != kStateCapturing || r->removed) continue;
        waiting = true;
        if (r->captureDone) {
          *swiped = r.get();
          return s;
        }
      }
      for (const std::u16string& id : gone) SensorRemoved(id);
    }
    if (!waiting) {
      ZL_RECORD("No sensors found.", kNoSensors);
      return kNoSensors;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

VcsStatus CaptureOnAllSensors(SensorRecord** swiped) {
  SensorGroup& g = g_v.group;
  g.state = kStateCapturing;
  {
    std::lock_guard<std::recursive_mutex> hold(*g.lock);
    for (auto& r : g.records) {
      if (r->removed) continue;
      r->captureState = 0;
      r->captureDone = false;
      r->captureStarted = false;
      VcsStatus s = StartCapture(r.get());
      if (s != kOk) return s;
    }
  }
  VcsStatus failed = kOk;
  bool started = PollUntil(
      [&] {
        std::lock_guard<std::recursive_mutex> hold(*g.lock);
        for (auto& r : g.records) {
          if (r->removed) continue;
          if (r->captureStatus != kOk) {
            failed = r->captureStatus;
            return true;
          }
          if (!r->captureStarted) return false;
        }
        return true;
      },
      std::chrono::milliseconds(100), kLongWait);
  if (failed != kOk) {
    ZL_RECORD("Fingerprint capture failed to start.", failed);
    return failed;
  }
  if (!started) {
    ZL_RECORD("Timeout waiting for the sensors", kTimeout);
    return kTimeout;
  }
  VcsStatus s = WaitForFinger(swiped);
  if (s == kOk) {
    std::lock_guard<std::recursive_mutex> hold(*g.lock);
    *swiped = nullptr;
    for (auto& r : g.records) {
      if (!r->removed && r->captureDone) {
        *swiped = r.get();
        break;
      }
    }
  }
  if (s == kServiceStopped) return s;
  VcsStatus aborted = AbortCaptures();
  return s != kOk ? s : aborted;
}

VcsStatus SelectDatabaseSensor() {
  SensorGroup& g = g_v.group;
  if (g_v.ready == 0) {
    ZL_RECORD("No sensors found.", kNoSensors);
    return kNoSensors;
  }
  if (g.state != kStateOpen) {
    ZL_RECORD("Wrong group state", kWrongGroupState);
    return kWrongGroupState;
  }
  if (g_v.ready == 1) {
    std::lock_guard<std::recursive_mutex> hold(*g.lock);
    VcsStatus result = kNoSensors;
    for (auto& r : g.records) {
      if (r->removed) continue;
      if (!r->hasFlash) {
        result = kNoFlash;
        continue;
      }
      r->databaseSensor = true;
      g.abort = false;
      return result == kNoFlash ? kNoFlash : kOk;
    }
    return result;
  }
  SensorRecord* swiped = nullptr;
  VcsStatus s = CaptureOnAllSensors(&swiped);
  if (s != kOk) return s;
  if (!swiped) return kNoSensors;
  if (!swiped->hasFlash) return kNoFlash;
  std::lock_guard<std::recursive_mutex> hold(*g.lock);
  swiped->databaseSensor = true;
  g.abort = false;
  return kOk;
}

// ---- initialisation and clean-up -----------------------------------------------------------
bool LoadLibrary() {
  platform::DynamicLibrary library(platform::LibraryFileName("vcsFPClient"));
  if (!library.loaded()) return false;
  for (const char* name : kEntryNames) {
    if (!library.symbol(name)) return false;
  }
  Entries& f = g_v.fn;
  auto get = [&](auto* slot, const char* name) { *slot = library.get<std::remove_pointer_t<decltype(slot)>>(name); };
  get(&f.clientCreate, "vcsClientCreate");
  get(&f.clientDestroy, "vcsClientDestroy");
  get(&f.clientAddCallback, "vcsClientEventsAddCallback");
  get(&f.clientRemoveCallback, "vcsClientEventsRemoveCallback");
  get(&f.setParam, "vcsSetParam");
  get(&f.eventId, "vcsEventGetId");
  get(&f.eventData, "vcsEventGetData");
  get(&f.eventStatus, "vcsEventGetStatus");
  get(&f.sensorOpen, "vcsSensorOpenW");
  get(&f.sensorClose, "vcsSensorClose");
  get(&f.sensorAddCallback, "vcsSensorEventsAddCallback");
  get(&f.sensorRemoveCallback, "vcsSensorEventsRemoveCallback");
  get(&f.deviceInfo, "vcsSensorGetDeviceInfo");
  get(&f.led, "vcsSensorLEDSetEvent");
  get(&f.capture, "vcsSensorGetFingerprintAsyncW");
  get(&f.abortCapture, "vcsSensorAbortFingerprint");
  get(&f.databaseOpen, "vcsDatabaseOpenW");
  get(&f.databaseFormat, "vcsDatabaseFormatDatabaseW");
  get(&f.createAppStorage, "vcsDatabaseCreateAppStorage");
  get(&f.firstUser, "vcsDatabaseOpenFirstUser");
  get(&f.nextUser, "vcsDatabaseOpenNextUser");
  get(&f.userData, "vcsDatabaseGetUserData");
  get(&f.bufferFree, "vcsBufferFree");
  get(&f.closeUser, "vcsDatabaseCloseUser");
  get(&f.closeAppStorage, "vcsDatabaseCloseAppStorage");
  get(&f.closeDatabase, "vcsDatabaseClose");
  // Its threads call our handlers until the client is destroyed: it stays mapped.
  library.keepLoaded();
  g_v.library = std::move(library);
  return true;
}

VcsStatus Init() {
  if (g_v.initialised) return kOk;
  if (!g_v.library.loaded() && !LoadLibrary()) return g_v.status = kUnexpected;

  // A failed earlier attempt leaves its client behind: it is destroyed before starting over.
  if (g_v.context.client) {
    g_v.fn.clientRemoveCallback(g_v.context.client, &OnClientEvent, &g_v.group);
    g_v.fn.clientDestroy(g_v.context.client);
  }
  g_v.arrivals = 0;
  g_v.ready = 0;
  g_v.status = kUnexpected;
  if (!g_v.group.lock) g_v.group.lock = std::make_unique<std::recursive_mutex>();
  {
    std::lock_guard<std::recursive_mutex> hold(*g_v.group.lock);
    for (auto& r : g_v.group.records) {
      if (Handle sensor = r->sensor.exchange(nullptr)) {
        g_v.fn.sensorRemoveCallback(sensor, &OnSensorEvent, r.get());
        g_v.fn.sensorClose(sensor);
      }
    }
    g_v.group.records.clear();
  }
  g_v.group.abort = false;
  g_v.group.state = kStateClosed;
  g_v.context = ClientContext{};
  g_v.context.signature = kSignature;

  Handle client = nullptr;
  VcsStatus s = g_v.fn.clientCreate(&client, &g_v.group);
  if (s != kOk) {
    ZL_RECORD("ZL_vcsClientCreate failed", s);
    return g_v.status = s;
  }
  g_v.context.client = client;
  s = g_v.fn.clientAddCallback(client, &OnClientEvent, &g_v.group);
  if (s != kOk) {
    ZL_RECORD("ZL_vcsClientEventsAddCallback failed", s);
    return g_v.status = s;
  }
  g_v.context.databaseClient = client;
  if ((s = g_v.fn.setParam(client, 1, 1)) != kOk || (s = g_v.fn.setParam(client, 2, 1)) != kOk) {
    ZL_RECORD("ZL_vcsSetParam failed", s);
    return g_v.status = s;
  }
  g_v.context.captureBuffer.assign(kCaptureBuffer, 0);

  if ((s = WaitForSensors()) != kOk || (s = OpenAllSensors()) != kOk) return g_v.status = s;
  g_v.sensorsOpened = true;

  if (g_v.mode != kModeFile) {
    s = SelectDatabaseSensor();
    if (s == kNoFlash && g_v.mode == kModeSensor) return g_v.status = s;
    if (s == kNoFlash) {
      g_v.mode = kModeFile;  // for the rest of the process
    } else if (s == kOk) {
      g_v.mode = kModeSensor;
      std::lock_guard<std::recursive_mutex> hold(*g_v.group.lock);
      g_v.databaseSensorId.clear();
      for (auto& r : g_v.group.records) {
        if (!r->removed && r->databaseSensor) {
          g_v.databaseSensorId = r->id;
          break;
        }
      }
    } else {
      return g_v.status = s;
    }
  }
  // A file database is refused.
  if (g_v.mode == kModeFile) return g_v.status = kRefused;
  std::u16string path = u"sensor://" + g_v.databaseSensorId;
  if (g_v.databaseSensorId.empty() || path.size() >= kPathUnits) return g_v.status = kOutOfRange;
  g_v.context.databasePath = path;
  g_v.status = kOk;
  g_v.initialised = true;
  return kOk;
}

// The format question, on standard input: the first character of the first non-empty line.
bool UserAgreesToFormat() {
  std::fprintf(stderr, "The fingerprint database must be formatted before use. Format it now? (y/n)\n");
  char line[256];
  while (std::fgets(line, sizeof line, stdin)) {
    if (line[0] != '\n' && line[0] != '\r' && line[0] != '\0') return line[0] == 'y';
  }
  return false;
}

bool HasData() {
  if (Init() != kOk) return false;
  Entries& f = g_v.fn;
  const char16_t* path = g_v.context.databasePath.c_str();
  Handle database = nullptr, storage = nullptr, user = nullptr;
  VcsStatus s = f.databaseOpen(g_v.context.databaseClient, path, &database);
  if (s == 80 || s == 85 || s == 401 || s == 406) {
    bool agreed = !g_v.group.abort && UserAgreesToFormat() && !g_v.group.abort;
    if (g_v.group.abort) s = kSensorsNotFound;
    if (agreed && (s = f.databaseFormat(g_v.context.databaseClient, path)) == kOk) {
      s = f.databaseOpen(g_v.context.databaseClient, path, &database);
    }
  }
  if (s != kOk) {
    ZL_RECORD("vcsDatabaseOpen failed", s);
    return false;
  }
  bool found = false, failed = false;
  s = f.createAppStorage(database, "vcsSimpleDB", 0, &storage);
  if (s != kOk) {
    ZL_RECORD("ZL_vcsDatabaseCreateAppStorage failed", s);
    failed = true;
  } else if ((s = f.firstUser(storage, &user)) != kOk) {
    if (s != kUserMissing) ZL_RECORD("ZL_vcsDatabaseOpenFirstUser failed", s);
    failed = s != kUserMissing;
    user = nullptr;
  } else {
    while (user) {
      void* data = nullptr;
      uint32_t size = 0;
      s = f.userData(user, kUserDataId, &data, &size);
      if (s != kOk) {
        ZL_RECORD("ZL_vcsDatabaseGetUserData failed", s);
        failed = true;
        break;
      }
      if (data && size > 0 && static_cast<unsigned char*>(data)[0] != 0) found = true;
      if (data) f.bufferFree(data);
      s = f.closeUser(user);
      user = nullptr;
      if (s != kOk) {
        ZL_RECORD("ZL_vcsDatabaseCloseUser failed", s);
        failed = true;
        break;
      }
      s = f.nextUser(storage, &user);
      if (s == kUserMissing) {
        user = nullptr;
        break;
      }
      if (s != kOk) {
        ZL_RECORD("ZL_vcsDatabaseOpenNextUser failed", s);
        failed = true;
        user = nullptr;
        break;
      }
    }
  }
  if (user && (s = f.closeUser(user)) != kOk && !failed) ZL_RECORD("ZL_vcsDatabaseCloseUser failed", s), failed = true;
  if (storage && (s = f.closeAppStorage(storage)) != kOk && !failed) {
    ZL_RECORD("ZL_vcsDatabaseCloseAppStorage failed", s);
    failed = true;
  }
  if ((s = f.closeDatabase(database)) != kOk && !failed) ZL_RECORD("ZL_vcsDatabaseClose failed", s);
  return found;
}

void Cleanup() {
  if (!g_v.initialised) return;
  g_v.initialised = false;
  g_v.context.captureBuffer.clear();
  SensorGroup& g = g_v.group;
  if (g.state == kStateNotSetUp || g.state == kStateClosed) {
    ZL_RECORD("Invalid State", g.state);
  } else {
    std::lock_guard<std::recursive_mutex> hold(*g.lock);
    for (auto& r : g.records) {
      if (r->removed) continue;
      Handle sensor = r->sensor.exchange(nullptr);
      if (!sensor) continue;
      VcsStatus s = g_v.fn.sensorRemoveCallback(sensor, &OnSensorEvent, r.get());
      if (s != kOk) ZL_RECORD("ZL_vcsSensorEventsRemoveCallback failed", s);
      if ((s = g_v.fn.sensorClose(sensor)) != kOk) ZL_RECORD("ZL_vcsSensorClose failed", s);
    }
    g.state = kStateClosed;
  }
  if (Handle client = g_v.context.client) {
    VcsStatus s = g_v.fn.clientRemoveCallback(client, &OnClientEvent, &g);
    if (s != kOk) ZL_RECORD("ZL_vcsClientEventsRemoveCallback failed", s);
    if ((s = g_v.fn.clientDestroy(client)) != kOk) ZL_RECORD("ZL_vcsClientDestroy failed", s);
    g_v.context.client = nullptr;
  } else {
    ZL_RECORD("Client handle is null", kNullClient);
  }
  // No handler runs any more: the records and the lock can go.
  g.records.clear();
  g.state = kStateNotSetUp;
  g.lock.reset();
  {
    std::lock_guard<std::mutex> hold(g_v.records);
    g_v.context.lastError.clear();
    g_v.context.lastStatus = 0;
  }
  g_v.library = platform::DynamicLibrary();
  g_v.fn = Entries{};
}

}  // namespace

bool ValiditySupported() noexcept {
  try {
    std::lock_guard<std::mutex> hold(g_v.methods);
    return Init() == kOk;
  } catch (...) {
    return false;
  }
}

bool ValidityHasData() noexcept {
  try {
    std::lock_guard<std::mutex> hold(g_v.methods);
    return HasData();
  } catch (...) {
    return false;
  }
}

bool ValidityStoreData(const std::string& defaultLogin) noexcept {
  try {
    std::lock_guard<std::mutex> hold(g_v.methods);
    if (Init() != kOk) return false;
    // Nothing fills the result slot during the dialog: the released text is empty, which
    // equals no default login worth storing.
    (void)defaultLogin;
    return false;
  } catch (...) {
    return false;
  }
}

std::string ValidityVerifyUser() noexcept {
  try {
    std::lock_guard<std::mutex> hold(g_v.methods);
    Init();
  } catch (...) {
  }
  return std::string();
}

int32_t ValidityStatus() noexcept { return g_v.status; }

std::u16string ValidityLastError() noexcept {
  try {
    std::lock_guard<std::mutex> hold(g_v.records);
    return g_v.context.lastError;
  } catch (...) {
    return std::u16string();
  }
}

void ValidityCleanup() noexcept {
  try {
    std::lock_guard<std::mutex> hold(g_v.methods);
    Cleanup();
  } catch (...) {
  }
}

}  // namespace zl::unlock

namespace zl::unlock {
namespace {
// The sensors, the client and the library are released when this library is unloaded.
struct CleanupAtUnload {
  ~CleanupAtUnload() { ValidityCleanup(); }
} g_cleanupAtUnload;
}  // namespace
}  // namespace zl::unlock
