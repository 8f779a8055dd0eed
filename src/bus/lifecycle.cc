/*
 * Joins a process to the bus and takes it off again, either as the service, which owns one table
 * per session, or as a client, which holds a name slot in one table. Starting and stopping work on
 * BusState and the tables under the named Mutex, and a start sets busInitialized last, once the
 * pipe server runs. Stopping goes the other way: threads are joined first, without the lock, and
 * only then are the tables touched. The remaining calls read the table, set callbacks or pass a
 * notification on to NotifyImpl.
 */
#include "bus/lifecycle.h"

#include <cstring>
#include <string>

#include "bus/bus_log.h"
#include "bus/bus_state.h"
#include "bus/handoff.h"
#include "bus/message_format.h"
#include "bus/notify.h"
#include "bus/transport.h"
#include "crypto/secure_wipe.h"
#include "platform/caller_timer.h"
#include "platform/named_mutex.h"
#include "platform/session_identity.h"
#include "platform/shared_memory.h"

namespace zl::bus {

namespace {

// Gives the sessions 0 to 50 a table; a console session with a higher number has none to be
// granted.
constexpr int kServiceSessions = 51;
// How often the running service hands the console session's table to whoever is logged on
// there: a user who has just logged on can join the service's table after at most this long.
constexpr uint32_t kGrantCheckMs = 1000;

// An unreadable session id counts as not being session 0, so the service calls refuse to go on.
bool InSessionZero() {
  uint32_t session = 0;
  return platform::ProcessSessionId(&session) && session == 0;
}

// Changes the four fields in one step, so a receive thread that takes |fieldsLock| never sees a
// new name beside an old callback. Callers already hold the Mutex; keep that order of the two
// locks.
void SetFields(const std::u16string& ownName, bool initialized, bool partner, ASOClientCallback cb) {
  BusState& st = State();
  std::lock_guard<std::mutex> g(st.fieldsLock);
  st.ownName = ownName;
  st.busInitialized = initialized;
  st.partnerMode = partner;
  st.clientCallback = cb;
}

// Forgets the last received action, so an echo guard from an earlier membership does not act on
// the next one. Receive threads write it, hence |guardLock|.
void ClearLastAction() {
  BusState& st = State();
  std::lock_guard<std::mutex> g(st.guardLock);
  st.lastAction.clear();
}

// A null |out| means the caller does not want the value. Otherwise the buffer must have room for
// maxUnits + 1 units, since the terminator is copied too.
template <size_t N>
void CopyOut(zl_wchar* out, const char16_t (&field)[N], size_t maxUnits) {
  if (!out) return;
  std::u16string v = ReadField(field);
  if (v.size() > maxUnits) v.resize(maxUnits);
  std::memcpy(out, v.c_str(), (v.size() + 1) * sizeof(char16_t));
}

void InitFailedTimerProc() {
  ReportInitDone(false);
}

// At unload the client's view and mapping go, unless bus threads may still use them.
struct UnloadCloser {
  ~UnloadCloser() {
    // State() is never destroyed, so no destructor of its own would close the mapping at unload.
    BusState& st = State();
    if (!st.busInitialized && RunningBusThreads() == 0) {
      platform::CloseSharedMapping(&st.tableMapping);
      st.table = nullptr;
    }
  }
} g_unloadCloser;

// A service table that passes to another user keeps nothing of the earlier one: neither the
// last login nor the key it was sealed with, nor the names of that user's participants.
void ClearSessionTable(ASOSharedData* t, int n) {
  // The wipe takes the session number and the key along with everything else, so both are written
  // again.
  crypto::WipeBytes(t, kTableSize);
  t->sessionId = static_cast<uint32_t>(n);
  WriteField(t->aesKey, GetRandomAESKey());
}

// The service's thread that keeps its tables with their sessions' users until the bus stops.
void KeepSessionTablesGranted() {
  // The lock lives for one round only and is not held during the sleep. A round that cannot get it
  // is skipped, and the next one tries again.
  while (!BusStop().Sleep(kGrantCheckMs)) {
    Mutex lock;
    // The thread is started before ServiceInitialize has finished, so the flag keeps it idle until
    // the start is complete.
    if (lock.held() && State().ownName == kServiceName && State().busInitialized) GrantSessionTables(false);
  }
}

}  // namespace

// Works on every session table, or with |all| false just on the console session's. The caller must
// hold the Mutex, since the map is walked and a table may be cleared on the way.
bool GrantSessionTables(bool all) {
  BusState& st = State();
  const uint32_t console = platform::ConsoleSessionId();
  bool ok = true;
  for (auto& kv : st.sessionMappings) {
    const int n = kv.first;
    if (!all && static_cast<uint32_t>(n) != console) continue;
    auto* t = static_cast<ASOSharedData*>(kv.second.view);
    // The call stands left of && so that one failed session does not keep the later ones from
    // being tried. The lambda copies |t| and |n|, and clears the table when it changes hands.
    ok = platform::GrantSessionTable(&kv.second, static_cast<uint32_t>(n), [t, n] { ClearSessionTable(t, n); }) && ok;
  }
  // The lock is granted even after a table has failed: a user needs both the table and the lock to
  // join.
  return platform::GrantNamedMutex(MutexName()) && ok;
}

// Takes no lock, because the lock's own name is among the things set here. Both strings must stay
// valid for as long as the bus may read the names.
void SetupGlobals(const zl_wchar* mutexName, const zl_wchar* dataName) {
  Trace(u"ASOSetupGlobals mutex=" + FromWide(mutexName) + u" data=" + FromWide(dataName));
  State().mutexName = mutexName;
  State().dataName = dataName;
}

int32_t ServiceInitialize(ASOClientCallback callback, uint8_t partner) {
  BusState& st = State();
  ZL_LOG_INFO("ASOServiceInitialize", "START");
  Mutex lock;
  if (!lock.held()) return kLockTimeout;
  if (st.busInitialized) return ZL_LOG_ERROR("ASOServiceInitialize", 1), 1;
  if (!platform::IsSystemUser()) return ZL_LOG_ERROR("ASOServiceInitialize", 2), 2;
  if (!InSessionZero()) return ZL_LOG_ERROR("ASOServiceInitialize", 3), 3;
  if (st.sessionMappings.size() == kServiceSessions) return 0;
  std::u16string data = DataName();
  for (int n = 0; n < kServiceSessions; ++n) {
    // Tables made by an earlier attempt stay in the map. If that one failed at session 7, sessions
    // 0 to 6 are skipped here.
    if (st.sessionMappings.count(n)) continue;
    // Session 3 gets the data name with "_3" behind it. The Global prefix makes the object visible
    // from other Windows sessions.
    std::u16string name = u"Global\\" + data + u"_" + Ascii(std::to_string(n).c_str());
    platform::SharedMapping m;
    bool existed = false;
    // |m| is not in the map yet, so nothing else would close it when a later step of its creation
    // fails.
    switch (platform::CreateSharedMapping(name, kTableSize, n, &existed, &m)) {
      case platform::MappingResult::kOk: break;
      case platform::MappingResult::kCreateFailed: return ZL_LOG_ERROR("ASOServiceInitialize", 4), 4;
      case platform::MappingResult::kSecurityFailed:
        platform::CloseSharedMapping(&m);
        return ZL_LOG_ERROR("ASOServiceInitialize", 5), 5;
      default: platform::CloseSharedMapping(&m); return ZL_LOG_ERROR("ASOServiceInitialize", 6), 6;
    }
    auto* t = static_cast<ASOSharedData*>(m.view);
    // A table that already existed keeps its clients and its key; a new key would make the texts
    // stored under the old one unreadable.
    if (!existed) {
      std::memset(t, 0, kTableSize);
      t->sessionId = static_cast<uint32_t>(n);
      WriteField(t->aesKey, GetRandomAESKey());
    }
    st.sessionMappings[n] = m;
  }
  if (!GrantSessionTables(true)) return ZL_LOG_ERROR("ASOServiceInitialize", 5), 5;
  // The name is set before the threads start, but the bus does not count as initialized until the
  // pipe server is up.
  SetFields(kServiceName, false, false, nullptr);
  ClearLastAction();
  if (!StartBusThread(&KeepSessionTablesGranted)) return ZL_LOG_ERROR("ASOServiceInitialize", 7), 7;
  if (StartPipeServer(kServiceName) != ServerStart::kOk) return ZL_LOG_ERROR("ASOServiceInitialize", 7), 7;
  SetFields(kServiceName, true, partner != 0, callback);
  ZL_LOG_INFO("ASOServiceInitialize", "END");
  return 0;
}

int32_t ServiceUninitialize() {
  BusState& st = State();
  ZL_LOG_INFO("ASOServiceUninitialize", "START");
  if (!platform::IsSystemUser()) return ZL_LOG_ERROR("ASOServiceUninitialize", 8), 8;
  if (!InSessionZero()) return ZL_LOG_ERROR("ASOServiceUninitialize", 9), 9;
  // Threads stop before the lock is taken: a receive thread may be inside a host callback that
  // is itself waiting for the lock.
  CleanupThreads(true);
  Mutex lock;
  if (!lock.held()) return kLockTimeout;
  if (st.busInitialized) {
    SetFields(u"", false, false, nullptr);
    ClearLastAction();
    for (auto& kv : st.sessionMappings)
      if (!platform::CloseSharedMapping(&kv.second)) ZL_LOG_CLOSE_FAILED("ASOServiceUninitialize");
    st.sessionMappings.clear();
  }
  ZL_LOG_INFO("ASOServiceUninitialize", "END");
  return 0;
}

int32_t Initialize(const zl_wchar* nameIn, ASOClientCallback callback, uint8_t partner) {
  BusState& st = State();
  Trace(u"ASOInitialize name=" + FromWide(nameIn));
  ZL_LOG_INFO("ASOInitialize", "START");
  Mutex lock;
  if (!lock.held()) return kLockTimeout;
  // Only finished threads are joined here. Waiting for running ones under the lock could hang, as
  // a callback on such a thread may itself be waiting for it.
  CleanupThreads(false);
  if (st.busInitialized) return ZL_LOG_ERROR("ASOInitialize", 10), 10;
  SetFields(u"", false, false, nullptr);
  ClearLastAction();
  std::u16string name = FromWide(nameIn);
  // The logged and the returned code differ here and in the next two checks: 13 is logged and 11
  // returned, then 11 and 12, then 12 and 13.
  if (name.empty() || name.size() > 100) return ZL_LOG_ERROR("ASOInitialize", 13), 11;
  // The process and thread ids keep participants with the same name apart, which the exact name
  // search in Uninitialize relies on.
  std::u16string unique = MakeUniqueName(name, platform::CurrentProcessId(), platform::CurrentThreadId());
  SetFields(unique, false, false, nullptr);
  // Uninitialize leaves the mapping open, so a later join in the same process uses it again.
  if (!st.tableMapping.view || !st.table) OpenSharedData();
  if (!st.table) return ZL_LOG_ERROR("ASOInitialize", 11), 12;
  if (st.table->clientCount >= kMaxClients) return ZL_LOG_ERROR("ASOInitialize", 12), 13;
  // The Mutex is held from the test to the write, so two clients joining together cannot give the
  // table two keys.
  if (ReadField(st.table->aesKey).empty()) WriteField(st.table->aesKey, GetRandomAESKey());
  // The server starts before the name enters the table, so a listed client can already be reached,
  // and a failed start leaves no slot to undo.
  if (StartPipeServer(unique) != ServerStart::kOk) return ZL_LOG_ERROR("ASOInitialize", 14), 14;
  // Names are packed from slot 0: with two in use, the new one goes to slot 2 and the count
  // becomes 3.
  int slot = UsedSlots(*st.table);
  WriteField(st.table->clientNames[slot], unique);
  st.table->clientCount = slot + 1;
  SetFields(unique, true, partner != 0, callback);
  ZL_LOG_INFO("ASOInitialize", "END");
  return 0;
}

int32_t InitializeWithCallback(const zl_wchar* name, ASOClientCallback callback, uint8_t partner,
                               ASOStartupCallback startup) {
  // The callback and the timer are set before the join, so a report made while Initialize runs
  // already finds the callback. The timer is not cancelled when Initialize returns an error.
  State().initDoneCallback = startup;
  platform::StartCallerTimer(3000, &InitFailedTimerProc);
  return Initialize(name, callback, partner);
}

int32_t Uninitialize() {
  BusState& st = State();
  Trace(u"ASOUninitialize");
  ZL_LOG_INFO("ASOUninitialize", "START");
  // Threads stop before the lock is taken (see ServiceUninitialize).
  CleanupThreads(true);
  // Once the start-up report is made, a failure report is no longer due: its timer goes
  // (Windows: a timer of this thread can only be killed here).
  if (st.initDoneReported) platform::CancelCallerTimers();
  Mutex lock;
  if (!lock.held()) return kLockTimeout;
  // Leaving a bus that was not joined is a success, so a second call does no harm.
  if (!st.busInitialized) return 0;
  if (!st.tableMapping.view || !st.table) return ZL_LOG_ERROR("ASOUninitialize", 16), 16;
  ASOSharedData& t = *st.table;
  int used = UsedSlots(t), found = -1;
  for (int i = 0; i < used && found < 0; ++i)
    if (ReadField(t.clientNames[i]) == st.ownName) found = i;
  if (found < 0) return ZL_LOG_ERROR("ASOUninitialize", 17), 17;
  // Closes the gap so the names stay packed. With 4 used and slot 1 leaving, slots 2 and 3 move to
  // 1 and 2, slot 3 is zeroed and the count becomes 3. For the last slot the loop does not run.
  for (int i = found; i + 1 < used; ++i) std::memcpy(t.clientNames[i], t.clientNames[i + 1], sizeof t.clientNames[i]);
  std::memset(t.clientNames[used - 1], 0, sizeof t.clientNames[used - 1]);
  t.clientCount = used - 1;
  SetFields(u"", false, false, nullptr);
  ClearLastAction();
  ZL_LOG_INFO("ASOUninitialize", "END");
  return 0;
}

// The service answers for session 0's table alone, a client for the table it has open. A result of
// -1 means the lock or the table could not be had, as opposed to 0 clients.
int32_t NumClients() {
  BusState& st = State();
  Mutex lock;
  if (!lock.held()) return -1;
  if (st.ownName == kServiceName) {
    auto it = st.sessionMappings.find(0);
    return it == st.sessionMappings.end() ? 0 : static_cast<ASOSharedData*>(it->second.view)->clientCount;
  }
  if (!st.table) return ZL_LOG_ERROR("ASONumClients", 44), -1;
  return st.table->clientCount;
}

// |password| receives the encrypted text as it stands in the table, not the password itself. The
// buffers must hold 255 and 510 units, terminators included.
int32_t GetInfo(zl_wchar* userName, zl_wchar* password) {
  BusState& st = State();
  Mutex lock;
  if (!lock.held()) return kLockTimeout;
  const ASOSharedData* t = st.table;
  if (st.ownName == kServiceName) {
    auto it = st.sessionMappings.find(0);
    if (it == st.sessionMappings.end()) return ZL_LOG_ERROR("ASOGetInfo", 45), 45;
    t = static_cast<ASOSharedData*>(it->second.view);
  } else if (!t) {
    return ZL_LOG_ERROR("ASOGetInfo", 46), 46;
  }
  CopyOut(userName, t->userName, 254);
  CopyOut(password, t->encPassword, 509);
  return 0;
}

int32_t SetNotifyCallback(ASONotifyCallbackFn callback) {
  Trace(callback ? u"ASONotifyCallback callback=1" : u"ASONotifyCallback callback=0");
  // The field is atomic, so no lock is needed; a null pointer removes the callback.
  State().notifyCallback = callback;
  return 0;
}

void SetProcessMsgCallback(ASOProcessMsgCallback callback) { State().processMsgCallback = callback; }

int32_t NotifySimple(const zl_wchar* action, const zl_wchar* const values[10]) {
  std::u16string copies[10];
  ASONotifyData data{};
  zl_wchar** fields[10] = {&data.data0, &data.data1, &data.data2, &data.data3, &data.data4,
                           &data.data5, &data.data6, &data.data7, &data.data8, &data.data9};
  for (int i = 0; i < 10; ++i) {
    if (!values[i]) continue;
    // The record takes writable pointers, so it gets copies and the caller's strings stay
    // untouched. A null value stays null, while an empty one points to a lone terminator. |copies|
    // must not change size while the record points into it.
    copies[i] = FromWide(values[i]);
    *fields[i] = reinterpret_cast<zl_wchar*>(&copies[i][0]);
  }
  // These pointers lead into |copies| and must not be freed. Comparing with them afterwards shows
  // which fields NotifyImpl has replaced.
  zl_wchar* before[3] = {data.data1, data.data3, data.data4};
  int32_t rc = NotifyImpl(action, &data);
  // The login derivation may have put new strings from malloc into the record: they are ours.
  if (data.data1 != before[0]) std::free(data.data1);
  if (data.data3 != before[1]) std::free(data.data3);
  if (data.data4 != before[2]) std::free(data.data4);
  // The copies may hold a password, so they are wiped before their memory is released.
  for (auto& c : copies)
    if (!c.empty()) crypto::WipeBytes(&c[0], c.size() * sizeof(char16_t));
  return rc;
}

}  // namespace zl::bus
