/*
 * Drives a fingerprint client library: it finds the sensors, picks one that can hold the database,
 * looks for stored users and runs the swipe dialog that stores or releases a sealed login. The
 * support, data, store and verify calls take the method lock and go through Init, which loads the
 * library, creates the client and waits for sensors. Meanwhile the library calls OnClientEvent,
 * OnSensorEvent and OnCaptureComplete, which set flags and counters that the waiting code polls.
 * Locks are taken in the order methods, group lock, records lock. Cleanup takes it all down, and a
 * later Init starts over.
 */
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

#include "base/secure_wipe.h"
#include "platform/dynamic_library.h"
#include "platform/swipe_window.h"
#include "platform/terminal_line.h"
#include "platform/vendor_libraries.h"
#include "text/utf.h"
#include "unlock/app_data.h"
#include "unlock/swipe_dialog.h"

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
// kModeChoose is the start value. Init settles it as sensor mode when a database sensor is
// selected, or as file mode when the selection reports no flash; file mode is then refused.
constexpr int kModeSensor = 0, kModeFile = 1, kModeChoose = 2;
// Init takes the group from not set up to closed, opening all sensors makes it open, and a swipe
// makes it capturing. Client events are dropped while it is not set up.
constexpr int kStateNotSetUp = 0, kStateClosed = 1, kStateOpen = 2, kStateCapturing = 3;
constexpr auto kArrivalStep = std::chrono::milliseconds(2000);
constexpr auto kLongWait = std::chrono::milliseconds(60000);
// How long the format question waits for an answer at the terminal.
constexpr auto kFormatAnswerLimit = std::chrono::milliseconds(60000);

using Clock = std::chrono::steady_clock;

// One sensor as the handlers and the waiting code see it. The library holds the record's raw
// address as callback data, so the handlers must be finished with it before the record goes. The
// capture flags are atomic because handlers write them without the group lock.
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

// A record is shared by the list and by the background thread that opens a sensor arriving
// late: that thread may still poll it after a retried start-up or clean-up has emptied the list.
using RecordRef = std::shared_ptr<SensorRecord>;

// The lock is recursive because OpenSensor and WaitForFinger call SensorRemoved, which takes it
// again, while the same thread already holds it. state and abort are atomic since they are also
// read without it.
struct SensorGroup {
  // Made at the first initialisation and kept for the process: background threads may still
  // wait for it after clean-up. Handlers find none before.
  std::unique_ptr<std::recursive_mutex> lock;
  std::list<RecordRef> records;
  std::atomic<int> state{kStateNotSetUp};
  // Set when the database sensor is removed; it ends the format question and keeps HasData from
  // formatting.
  std::atomic<bool> abort{false};
  // Changes (under the lock) whenever the records are thrown away, so that a background thread
  // started for earlier records leaves the new ones alone.
  uint64_t generation = 0;
};

struct ClientContext {
  Handle client = nullptr;
  // One buffer that is handed to every sensor's capture; it must be allocated before the first
  // StartCapture and stay in place while a capture runs.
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
// handlers reach the group under the group lock; the counters are read by polling; the context
// is replaced, and its client read by handlers, under the records lock.
struct ValidityState {
  std::mutex methods;
  std::mutex records;  // guards the last-error record
  bool initialised = false;
  platform::DynamicLibrary library;
  Entries fn{};
  std::atomic<VcsStatus> status{kUnexpected};
  std::atomic<int> mode{kModeChoose};
  // arrivals counts the sensors announced and ready those reported ready; both go down on removal,
  // and Init sets them to 0 before it creates a client.
  std::atomic<uint32_t> arrivals{0}, ready{0};
  bool sensorsOpened = false;
  std::u16string databaseSensorId;
  SensorGroup group;
  ClientContext context;
};
// Never destroyed: the library's threads and ours may still run while the process exits.
ValidityState& g_v = *new ValidityState;

ValidityUnlockSlots g_slots;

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

Handle CurrentClient() {
  // Init replaces the whole context while threads for late sensors may still run, so the client is
  // copied out under the lock.
  std::lock_guard<std::mutex> hold(g_v.records);
  return g_v.context.client;
}

// Statuses taken to mean that the sensor is no longer there: OpenSensor and WaitForFinger mark
// such a sensor as removed, and OnCaptureComplete does not record them as errors.
bool IsGone(VcsStatus s) { return s == 19 || s == 22 || s == 200 || s == 1004 || s == 1005; }

std::u16string Upper(std::u16string id) {
  // Cuts to 100 units and then raises ASCII letters only, so "usb1a" becomes "USB1A". EventId and
  // SensorRemoved both pass ids through here, which is what lets them be compared with ==.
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

// Marks a sensor as gone but leaves its record in the list, where OnClientEvent can use it again
// if the sensor comes back. It is called from the client handler, from OpenSensor and from
// WaitForFinger; an unknown id, or one already removed, changes no record.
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
      // The exchange hands the handle to one taker, so clean-up does not close it a second time.
      // The close runs on a thread of its own, so neither the group lock nor the calling handler
      // waits for the library.
      Handle sensor = r->sensor.exchange(nullptr);
      if (sensor) {
        SensorClose_t close = g_v.fn.sensorClose;
        std::thread([close, sensor] { close(sensor); }).detach();
      }
      break;
    }
  }
  // With the last ready sensor gone there is nothing left to wait for; leaving the capturing state
  // makes WaitForFinger end with kNoSensors. OnClientEvent must lower ready before it calls here,
  // or this test would miss the removal.
  if (g_v.ready == 0 && g.state == kStateCapturing) g.state = kStateOpen;
}

// Opens the sensor, registers its handler and reads whether it has flash. The callers hold the
// group lock. A record already removed counts as success, so that OpenAllSensors moves on to the
// next one.
VcsStatus OpenSensor(SensorRecord* r) {
  if (r->removed) return kOk;
  Handle sensor = nullptr;
  VcsStatus s = g_v.fn.sensorOpen(CurrentClient(), r->id.c_str(), &sensor);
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
  // A sensor lost while being opened is marked as removed, and the failure is still returned.
  if (s != kOk && IsGone(s)) SensorRemoved(r->id);
  return s;
}

// Moves a record from idle to capturing. A capture already running counts as success; a finished
// one is refused until the record has been set back to 0.
VcsStatus StartCapture(SensorRecord* r) {
  Handle sensor = r->sensor;
  if (!sensor) {
    ZL_RECORD("pSensorCtx->hSensor is VCS_NULL", kBadHandleSensor);
    return kBadHandleSensor;
  }
  int state = r->captureState;
  if (state == 1) return kOk;
  if (state != 0) return kRefused;
  // Set before the call, since OnCaptureComplete can run on a library thread before capture
  // returns, and its 2 must not be overwritten by a late 1.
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
  // done is tested before the deadline, so it is asked at least once and a success on the last
  // round still counts. A step of 100 ms and a limit of 60 s give at most about 600 rounds.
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
  Handle client = nullptr;
  uint32_t signature = 0;
  {
    std::lock_guard<std::mutex> hold(g_v.records);
    client = g_v.context.client;
    signature = g_v.context.signature;
  }
  // A wrong signature is only reported; the event is still handled.
  if (signature != kSignature) {
    std::fprintf(stderr, "INVALID VSS_CTX_SIGNATURE(%p:%x)\n", static_cast<void*>(&g_v.context),
                 static_cast<unsigned>(signature));
  }
  if (!client) return ZL_RECORD("pGCtx->hClient is VCS_NULL", kNullClient);
  if (!event) return ZL_RECORD("hEvent is VCS_NULL", kNullPointer);
  uint32_t id = 0;
  if (g_v.fn.eventId(event, &id) != kOk) return;
  if (id == kEventRemoved) {
    std::u16string sensorId = EventId(event);
    // The counters are unsigned, so a removal that was never counted in must stop at 0 instead of
    // wrapping to 4294967295. They go down before SensorRemoved, which looks at ready.
    if (g_v.arrivals > 0) --g_v.arrivals;
    if (g_v.ready > 0) --g_v.ready;
    SensorRemoved(sensorId);
  } else if (id == kEventArrived) {
    ++g_v.arrivals;
  } else if (id == kEventReady) {
    // Arrival by itself just counts; a record is made or reused when the sensor reports ready.
    // This lets WaitForSensors compare the two numbers.
    ++g_v.ready;
    std::u16string sensorId = EventId(event);
    if (!g->lock) return ZL_RECORD("Invalid State", kRefused);
    RecordRef record;
    uint64_t generation = 0;
    {
      std::lock_guard<std::recursive_mutex> hold(*g->lock);
      generation = g->generation;
      for (auto& r : g->records) {
        if (r->id == sensorId) record = r;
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
        record = std::make_shared<SensorRecord>();
        g->records.push_back(record);
      }
      record->id = sensorId;
    }
    // During start-up the state is closed and OpenAllSensors opens the records later. A sensor
    // that becomes ready after that is opened here, and also starts capturing if a swipe is under
    // way.
    int state = g->state;
    if (state == kStateOpen || state == kStateCapturing) {
      std::recursive_mutex* lock = g->lock.get();
      // The thread lets the event handler return at once. It holds its own reference to the record
      // and a pointer to the lock, which is kept for the process, so both outlast a clean-up.
      std::thread([record, state, generation, lock, g] {
        {
          std::lock_guard<std::recursive_mutex> hold(*lock);
          // Records thrown away meanwhile (a new start-up, a clean-up): their sensor is not ours
          // to open any more.
          if (g->generation != generation) return;
          if (OpenSensor(record.get()) != kOk) return;
          if (state == kStateCapturing && StartCapture(record.get()) != kOk) return;
        }
        // The wait polls a flag the sensor's handler sets: the list stays free meanwhile.
        if (state == kStateCapturing) WaitCaptureStarted(record.get());
      }).detach();
    }
  }
}

// Gets the record as userData. The completion and status events both set captureDone, so a failure
// ends the wait just as a finger does; the start event sets only captureStarted.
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

// The library's answer to StartCapture. A stopped capture is expected after AbortCaptures, and a
// lost sensor is dealt with in WaitForFinger, so neither is recorded as an error here.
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
  // The wait ends early once all arrived sensors are ready and none came or went since the last
  // look; each change adds 2 s. If one sensor arrives and becomes ready within the first 2 s, the
  // first look sees 0 change to 1 and moves the deadline to 4 s, and the second finds arrivals,
  // ready and seen all at 1 and stops. With no sensor at all it ends after 2 s.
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
  // One ready sensor is enough, even if others arrived without becoming ready.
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
    // The first failure ends the step and leaves the group closed; the next Init closes the
    // sensors opened so far.
    if (s != kOk) return s;
    if (Handle sensor = r->sensor) g_v.fn.led(sensor, 28);
  }
  g.state = kStateOpen;
  return kOk;
}

// Stops the captures still running after one sensor has answered. A sensor with a bad status is
// passed over, and one that has reported just gets its captureDone cleared. Because the flag is
// cleared here, CaptureOnAllSensors must choose the swiped record first.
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

// Looks at the sensors every 500 ms until one has reported, none is left, 60 s have passed or the
// dialog's closed flag is set; the last two both give kTimeout. Once a sensor has reported, the
// return value is its own capture status, so it can be a failure although swiped was set.
VcsStatus WaitForFinger(SensorRecord** swiped) {
  SensorGroup& g = g_v.group;
  Clock::time_point deadline = Clock::now() + kLongWait;
  for (;;) {
    if (Clock::now() > deadline || swipe_dialog_is_closed()) {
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
    // Sleeps with the lock released, so that handlers and late sensor threads can get at the list.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

VcsStatus CaptureOnAllSensors(SensorRecord** swiped) {
  SensorGroup& g = g_v.group;
  // Set before the first capture, so that a sensor becoming ready meanwhile joins in from
  // OnClientEvent.
  g.state = kStateCapturing;
  {
    std::lock_guard<std::recursive_mutex> hold(*g.lock);
    for (auto& r : g.records) {
      if (r->removed) continue;
      // StartCapture refuses a record left at 2 by an earlier swipe, so it goes back to idle
      // first.
      r->captureState = 0;
      r->captureDone = false;
      r->captureStarted = false;
      VcsStatus s = StartCapture(r.get());
      if (s != kOk) return s;
    }
  }
  VcsStatus failed = kOk;
  // A sensor that fails also ends the poll by returning true, which is why failed is tested before
  // started below. Removed sensors are passed over, so they cannot hold up the wait.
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
    // Chosen again under the lock, as the sensor may have been removed since WaitForFinger
    // returned. If no record qualifies any more, swiped stays null and SelectDatabaseSensor
    // answers kNoSensors.
    for (auto& r : g.records) {
      if (!r->removed && r->captureDone) {
        *swiped = r.get();
        break;
      }
    }
  }
  if (s == kServiceStopped) return s;
  VcsStatus aborted = AbortCaptures();
  // The result of the wait outranks that of the abort, so a successful abort does not hide a
  // timeout.
  return s != kOk ? s : aborted;
}

// Marks the sensor whose flash will hold the database. With one ready sensor no swipe is needed;
// with several, the user picks one by swiping on it. kNoFlash is kept apart from the other
// failures because Init may answer it by changing the mode.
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
  // The raw pointer is still good here: only Init and Cleanup empty the list, and both run under
  // the method lock that the caller holds.
  std::lock_guard<std::recursive_mutex> hold(*g.lock);
  swiped->databaseSensor = true;
  g.abort = false;
  return kOk;
}

// ---- initialisation and clean-up -----------------------------------------------------------
bool LoadLibrary() {
  platform::DynamicLibrary library(platform::LibraryFileName("vcsFPClient"));
  if (!library.loaded()) return false;
  // All names are checked before the first pointer is stored, so g_v.fn is never left half filled.
  for (const char* name : kEntryNames) {
    if (!library.symbol(name)) return false;
  }
  Entries& f = g_v.fn;
  // The function type comes from the slot, so the compiler cannot notice a name paired with the
  // wrong slot.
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

// Returns at once when already started. Otherwise it runs the whole start-up and leaves its
// outcome in g_v.status; initialised turns true only at the very end, so after a failure the next
// call begins again. The caller holds the method lock.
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
      // The library still has the record's address as callback data, so the handler is removed and
      // the sensor closed before the list is emptied.
      if (Handle sensor = r->sensor.exchange(nullptr)) {
        g_v.fn.sensorRemoveCallback(sensor, &OnSensorEvent, r.get());
        g_v.fn.sensorClose(sensor);
      }
    }
    g_v.group.records.clear();
    ++g_v.group.generation;
  }
  g_v.group.abort = false;
  // The group must leave the not-set-up state before the client exists, because OnClientEvent
  // drops events in that state and the arrivals would go uncounted.
  g_v.group.state = kStateClosed;
  {
    // The library's event thread reads the client from its handler.
    std::lock_guard<std::mutex> hold(g_v.records);
    g_v.context = ClientContext{};
    g_v.context.signature = kSignature;
  }

  Handle client = nullptr;
  VcsStatus s = g_v.fn.clientCreate(&client, &g_v.group);
  if (s != kOk) {
    ZL_RECORD("ZL_vcsClientCreate failed", s);
    return g_v.status = s;
  }
  {
    std::lock_guard<std::mutex> hold(g_v.records);
    // Stored before the handler is registered, since OnClientEvent turns events away while the
    // client is null.
    g_v.context.client = client;
  }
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
    // Missing flash is an error when sensor mode is already settled. While the mode is still open
    // it settles file mode instead, which is refused below, now and on later attempts.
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
  // The prefix has 9 units and an id at most 100, so a path has at most 109 and stays below the
  // limit of 260; the case this test catches in practice is the empty id, which EventId gives when
  // it cannot read one.
  std::u16string path = u"sensor://" + g_v.databaseSensorId;
  if (g_v.databaseSensorId.empty() || path.size() >= kPathUnits) return g_v.status = kOutOfRange;
  g_v.context.databasePath = path;
  g_v.status = kOk;
  g_v.initialised = true;
  return kOk;
}

// The format question, at the terminal: the first character of the first non-empty line. No
// terminal, no answer within the limit, the end of input or the database sensor taken away
// (the abort flag) all count as "no"; the question never holds the methods' lock for ever.
bool UserAgreesToFormat() {
  if (!platform::StandardInputIsTerminal()) return false;
  std::fprintf(stderr, "The fingerprint database must be formatted before use. Format it now? (y/n)\n");
  const Clock::time_point deadline = Clock::now() + kFormatAnswerLimit;
  for (;;) {
    // Worked out anew each round, so empty lines use up the 60 s instead of restarting them.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    std::string line;
    if (platform::ReadTerminalLine(
            left, [] { return g_v.group.abort.load(); }, &line) != platform::TerminalAnswer::kLine) {
      return false;
    }
    // Only a small y agrees: "yes" does, "Y" and " y" do not.
    if (!line.empty()) return line[0] == 'y';
  }
}

// Opens the database on the chosen sensor, then its storage, and walks the users; the answer is
// true when some user's data begins with a non-zero byte. Once the database is open, the handles
// still set are closed at the end, whichever step failed.
bool HasData() {
  if (Init() != kOk) return false;
  Entries& f = g_v.fn;
  const char16_t* path = g_v.context.databasePath.c_str();
  Handle database = nullptr, storage = nullptr, user = nullptr;
  VcsStatus s = f.databaseOpen(g_v.context.databaseClient, path, &database);
  // For these statuses the user is offered a format, and the open is tried once more after it.
  // Other failures go straight to the error below.
  if (s == 80 || s == 85 || s == 401 || s == 406) {
    // abort is tested before asking and again after, because the sensor can be taken away while
    // the question waits; nothing is formatted then and the status becomes 19.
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
    // No user at all is an ordinary empty storage, so it is neither recorded nor treated as a
    // failure.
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
      // Cleared right after the close, even a failed one, so that the code after the loop does not
      // close the user again.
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
  // Closes in the reverse order of opening. Once failed is set, a close that goes wrong too is not
  // recorded over the first error.
  if (user && (s = f.closeUser(user)) != kOk && !failed) ZL_RECORD("ZL_vcsDatabaseCloseUser failed", s), failed = true;
  if (storage && (s = f.closeAppStorage(storage)) != kOk && !failed) {
    ZL_RECORD("ZL_vcsDatabaseCloseAppStorage failed", s);
    failed = true;
  }
  if ((s = f.closeDatabase(database)) != kOk && !failed) ZL_RECORD("ZL_vcsDatabaseClose failed", s);
  // A user found before a later error still counts.
  return found;
}

// ---- store and verify -----------------------------------------------------------------------
// Shows the swipe dialog around the unlock slots; returns the released text (UTF-8), empty when
// the result slot held nothing that opens.
base::SecureBytes Unlock(const std::string& login, const std::u16string& title, const std::u16string& prompt,
                         const std::u16string& cancelCaption, bool store) {
  // Without a window nothing but the user's Cancel would ever end the dialog.
  if (!platform::SwipeWindowCanShow()) return {};
  if (Init() != kOk) return {};
  // Sealed before the dialog is prepared: a login refused here leaves the closed flag as it was.
  struct Sealed {
    std::u16string text;
    ~Sealed() { base::WipeBytes(&text[0], text.size() * sizeof(char16_t)); }
  } sealed;
  if (!login.empty()) {
    std::u16string plain = text::Utf8ToUtf16(login);
    sealed.text = protect_unlock_text(plain, std::string());
    base::WipeBytes(&plain[0], plain.size() * sizeof(char16_t));
    // A login sealed beyond what the result slot holds could never come back.
    if (sealed.text.empty() || sealed.text.size() >= kValidityResultSlot) return {};
  }
  CValidity dialog(&title, &prompt, &cancelCaption);
  clear_swipe_dialog_closed();

  // The slots are wiped and cleared on every way out, an exception included.
  struct Published {
    ValidityUnlockSlots& slots;
    Published(ValidityUnlockSlots& s, const char16_t* data, bool store) : slots(s) {
      // Points into sealed.text, which is declared earlier and so destroyed after this object has
      // cleared the pointer. Without a login it points at an empty text, not at null.
      slots.dataToStore = data;
      slots.store = store;
      // Wiped before the dialog too, so that nothing left in the slot can be taken for a new
      // answer.
      base::WipeBytes(slots.result, sizeof slots.result);
    }
    ~Published() {
      base::WipeBytes(slots.result, sizeof slots.result);
      slots.dataToStore = nullptr;
    }
  } published(g_slots, sealed.text.c_str(), store);

  // The flag can be set by another thread after it was cleared above; the dialog is then not
  // shown.
  if (!swipe_dialog_is_closed()) dialog.DoModal();
  // Tells whoever still waits on the flag that the dialog is over, also when it never appeared.
  set_swipe_dialog_closed();

  const char* result = published.slots.result;
  size_t length = 0;
  while (length < kValidityResultSlot && result[length]) ++length;
  // A slot without its terminator holds nothing of ours.
  if (length == 0 || length == kValidityResultSlot) return {};
  // The slot holds sealed text in UTF-8; it is widened, opened and turned back into UTF-8. The
  // opened copies in between are wiped once released has its own.
  std::u16string plain = unprotect_unlock_text(text::Utf8ToUtf16(std::string(result, length)), std::string());
  std::string utf8 = text::Utf16ToUtf8(plain);
  base::SecureBytes released(utf8);
  base::WipeString(utf8);
  base::WipeBytes(&plain[0], plain.size() * sizeof(char16_t));
  return released;
}

// Does nothing unless Init has completed; a half-finished start-up is taken down by the next Init
// instead. The order matters: sensor handlers are removed and sensors closed first, then the
// client is destroyed, and only then are the records those handlers point to dropped.
void Cleanup() {
  if (!g_v.initialised) return;
  g_v.initialised = false;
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
  // No handler runs any more and the sensors are closed: the records and the capture buffer can
  // go. The lock stays: a thread started for a late sensor may still be waiting for it.
  {
    std::lock_guard<std::recursive_mutex> hold(*g.lock);
    g.records.clear();
    // A late sensor thread that was waiting for the lock sees the new number and returns without
    // opening anything.
    ++g.generation;
    g.state = kStateNotSetUp;
  }
  {
    std::lock_guard<std::mutex> hold(g_v.records);
    g_v.context.captureBuffer.clear();
    g_v.context.lastError.clear();
    g_v.context.lastStatus = 0;
  }
  // The client library stays mapped (and its entry points known) for the rest of the process:
  // threads it started, and ours, may still be running; a later start-up uses it again.
}

}  // namespace

// The slots have meaning only while Unlock runs: on its way out it wipes the result and clears the
// pointer to the login.
ValidityUnlockSlots& validity_unlock_slots() noexcept { return g_slots; }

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

bool ValidityStoreData(const std::string& defaultLogin, const std::u16string& title, const std::u16string& prompt,
                       const std::u16string& cancelCaption) noexcept {
  try {
    // An empty default login is nothing to store.
    if (defaultLogin.empty()) return false;
    std::lock_guard<std::mutex> hold(g_v.methods);
    base::SecureBytes released = Unlock(defaultLogin, title, prompt, cancelCaption, true);
    // Success needs the round trip: the text released from the result slot must equal the login
    // handed in, so a dialog that ends without a result gives false.
    return !released.empty() && released == defaultLogin;
  } catch (...) {
    return false;
  }
}

std::string ValidityVerifyUser(const std::u16string& title, const std::u16string& prompt,
                               const std::u16string& cancelCaption) noexcept {
  try {
    std::lock_guard<std::mutex> hold(g_v.methods);
    base::SecureBytes released = Unlock(std::string(), title, prompt, cancelCaption, false);
    return std::string(released);
  } catch (...) {
    return std::string();
  }
}

// Read without a lock, as the status is atomic, so it answers even while a dialog is open.
int32_t ValidityStatus() noexcept { return g_v.status; }

std::u16string ValidityLastError() noexcept {
  try {
    // Takes the records lock alone, so it does not wait for a method that is showing a dialog.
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
// The sensors and the client are released when this library is unloaded, unless a call still
// runs (a dialog, the format question on another thread): unloading never waits for it.
struct CleanupAtUnload {
  ~CleanupAtUnload() {
    // g_v is never destroyed, so its mutex still exists when this destructor runs.
    std::unique_lock<std::mutex> hold(g_v.methods, std::try_to_lock);
    if (!hold.owns_lock()) return;
    try {
      Cleanup();
    } catch (...) {
    }
  }
} g_cleanupAtUnload;
}  // namespace
}  // namespace zl::unlock
