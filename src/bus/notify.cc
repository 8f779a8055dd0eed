/*
 * Checks an outgoing action, applies it to the shared table and hands its text to a sender for the
 * chosen recipients; in the other direction it turns received text into calls to the host. The two
 * directions meet in lastAction and lastActionTime: Callback stamps them on receipt and NotifyImpl
 * reads them, so a host that repeats what it was just told does not send it round again. The
 * sending functions work on the table under the bus lock. Host callbacks run with guardLock and
 * fieldsLock released.
 */
#include "bus/notify.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "bus/bus_log.h"
#include "bus/bus_state.h"
#include "bus/handoff.h"
#include "bus/lifecycle.h"
#include "bus/message_format.h"
#include "bus/transport.h"
#include "crypto/secure_wipe.h"
#include "platform/session_identity.h"

namespace zl::bus {

namespace {

zl_wchar** FieldPtr(ASONotifyData* v, int i) {
  zl_wchar** const fields[10] = {&v->data0, &v->data1, &v->data2, &v->data3, &v->data4,
                                 &v->data5, &v->data6, &v->data7, &v->data8, &v->data9};
  return fields[i];
}

size_t WideLen(const zl_wchar* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Overwrites the units in place and keeps the length, so this must run before the string is
// reassigned or destroyed; afterwards the old characters can no longer be reached.
void WipeU16(std::u16string& s) {
  if (!s.empty()) crypto::WipeBytes(&s[0], s.size() * sizeof(char16_t));
}

// Owns the wide strings of an ASONotifyData built by the bus.
struct OwnedValues {
  ASONotifyData data{};
  std::u16string store[10];
  void set(int i, const std::u16string& v) {
    store[i] = v;
    *FieldPtr(&data, i) = reinterpret_cast<zl_wchar*>(&store[i][0]);
  }
  ~OwnedValues() {
    for (auto& s : store) WipeU16(s);
  }
};

int32_t Callback(const std::u16string& action, const std::u16string* values, int count) {
  BusState& st = State();
  try {
    ZL_LOG_INFO("Callback", "START");
    {
      // Stamped before the host is called, because the host may answer by sending the same action
      // from inside its callback, and NotifyImpl must already see the stamp then.
      std::lock_guard<std::mutex> g(st.guardLock);
      st.lastAction = action;
      st.lastActionTime = NowSeconds();
    }
    ASOClientCallback cb;
    {
      // The pointer is copied and the lock dropped before the call, so a host callback that leads
      // back into code taking fieldsLock does not deadlock.
      std::lock_guard<std::mutex> g(st.fieldsLock);
      cb = st.clientCallback;
    }
    int32_t rc = 0;
    if (cb) {
      // The copies belong to the host's callback, which frees them.
      ASONotifyData record{};
      // Fields from |count| up stay null. A failed allocation also shows up as a null field.
      for (int i = 0; i < count; ++i) *FieldPtr(&record, i) = MallocWide(values[i]);
      rc = cb(MallocWide(action), &record);
    }
    ZL_LOG_INFO("Callback", "END");
    return rc;
  } catch (...) {
    ZL_LOG_EXCEPTION("Callback");
    return 999;
  }
}

}  // namespace

void ReportInitDone(bool succeeded) {
  BusState& st = State();
  ASOStartupCallback cb = st.initDoneCallback.load();
  // The callback is tested first, so a report made while none is set does not use up the single
  // one allowed. The exchange lets one of several racing threads through.
  if (!cb || st.initDoneReported.exchange(true)) return;
  cb(succeeded ? 0 : 1, succeeded ? 1 : 0);
}

void OpenSharedData() {
  BusState& st = State();
  // The old view is closed and the pointer cleared first, so every failure below leaves the table
  // null rather than pointing at unmapped memory.
  platform::CloseSharedMapping(&st.tableMapping);
  st.table = nullptr;
  uint32_t console = platform::ConsoleSessionId();
  std::u16string data = DataName();
  // The service's table of the console session holds that session's login: only a process of
  // that very session joins it; any other keeps to a table of its own session.
  uint32_t own = 0;
  const bool ownKnown = platform::ProcessSessionId(&own);
  if (platform::JoinsConsoleSession(ownKnown, own, console)) {
    std::u16string name = u"Global\\" + data + u"_" + Ascii(std::to_string(console).c_str());
    if (platform::OpenSharedMapping(name, kTableSize, &st.tableMapping)) {
      st.table = static_cast<ASOSharedData*>(st.tableMapping.view);
      return;
    }
  }
  bool existed = false;
  if (platform::CreateSharedMapping(u"Local\\" + data, kTableSize, -1, &existed, &st.tableMapping) !=
      platform::MappingResult::kOk) {
    platform::CloseSharedMapping(&st.tableMapping);
    return;
  }
  st.table = static_cast<ASOSharedData*>(st.tableMapping.view);
  // Only the creator clears the table; a process that finds it already there keeps the clients and
  // login recorded in it.
  if (!existed) {
    std::memset(st.table, 0, kTableSize);
    st.table->sessionId = console;
  }
}

// Returns 0 or an error number, and may also throw, so the caller has to catch. The checks run
// from cheap to costly, and the table is written only after the text has been built.
int32_t NotifyImpl(const zl_wchar* actionIn, ASONotifyData* values) {
  BusState& st = State();
  Mutex lock;
  if (!lock.held()) return kLockTimeout;
  if (!actionIn) {
    ZL_LOG_ERROR("ASONotify", 24);
    return 24;
  }
  const std::u16string action = FromWide(actionIn);
  // Handled ahead of the echo guard and the initialization check, so a host can drop its callback
  // at any time, even before joining.
  if (action == u"stopcallback") {
    st.notifyCallback = nullptr;
    return 0;
  }
  const bool isLogin = action == u"login";
  // With data2 equal to "1", the clear password is replaced by an empty string and the derived
  // hash and key take data3 and data4. Everything after this, including the message text, sees
  // only those derived values.
  if (isLogin && values && values->data0 && values->data1 && values->data2 && FromWide(values->data2) == u"1") {
    crypto::SecureBytes user = Utf16ToUtf8(FromWide(values->data0));
    std::u16string pw16 = FromWide(values->data1);
    crypto::SecureBytes pw = Utf16ToUtf8(pw16);
    WipeU16(pw16);
    std::u16string hash = Ascii(DeriveLoginHash(user, pw).c_str());
    std::u16string key = Ascii(DeriveEncKey(user, pw).c_str());
    zl_wchar* d1 = MallocWide(u"");
    zl_wchar* d3 = MallocWide(hash);
    zl_wchar* d4 = MallocWide(key);
    // All three buffers are obtained before any field changes, so a failed allocation leaves
    // |values| as the caller passed it.
    if (!d1 || !d3 || !d4) {
      std::free(d1), std::free(d3), std::free(d4);
      throw std::bad_alloc();
    }
    values->data1 = d1, values->data3 = d3, values->data4 = d4;
  }
  // These limits come after the derivation, so they cover derived values as well as supplied ones.
  // A data3 of 64 units passes and one of 65 returns 35.
  if (isLogin) {
    if (!values || !values->data0 || !values->data1 || WideLen(values->data0) > 254 || WideLen(values->data1) > 254) {
      ZL_LOG_ERROR("ASONotify", 34);
      return 34;
    }
    if (values->data3 && WideLen(values->data3) > 64) {
      ZL_LOG_ERROR("ASONotify", 35);
      return 35;
    }
    if (values->data4 && WideLen(values->data4) > 64) {
      ZL_LOG_ERROR("ASONotify", 36);
      return 36;
    }
  }
  {
    std::lock_guard<std::mutex> g(st.guardLock);
    int64_t now = NowSeconds();
    // Only the action name is compared, not the values. With a stamp at second 100, the same
    // action is refused at 101 and accepted at 102.
    if (action == st.lastAction && now - st.lastActionTime < 2) {
      LogErrorText("ASONotify", __LINE__, "ASONotify error=25 -- preventing loops of an identical message");
      return 25;
    }
    // The guard above misses this case because the names differ: a logout straight after a
    // received login would clear the login that had just arrived.
    if (st.lastAction == u"login" && action == u"logout" && now - st.lastActionTime < 2) {
      LogErrorText("ASONotify", __LINE__,
                   "ASONotify error=26 -- preventing a logoff being sent shortly after a login was received to "
                   "prevent others from being logged out");
      return 26;
    }
  }
  if (!st.busInitialized) {
    ZL_LOG_ERROR("ASONotify", 27);
    return 27;
  }
  CleanupThreads(false);

  // The service works on the table of the console session, looked up on each call because that
  // session can change; a client uses the one table it opened.
  const bool service = st.ownName == kServiceName;
  ASOSharedData* table = st.table;
  if (service) {
    uint32_t console = platform::ConsoleSessionId();
    if (console == platform::kNoSession) {
      ZL_LOG_ERROR("ASONotify", 21);
      return 21;
    }
    // The map is keyed by int, so a session number above 0x7FFFFFFF would turn negative; the test
    // below refuses it before the lookup result is used.
    auto it = st.sessionMappings.find(static_cast<int>(console));
    // The table goes to whoever is logged on there now before anything is written to it.
    if (console > 0x7FFFFFFF || it == st.sessionMappings.end() || !GrantSessionTables(false)) {
      ZL_LOG_ERROR("ASONotify", 22);
      return 22;
    }
    table = static_cast<ASOSharedData*>(it->second.view);
  }
  if (!table) {
    ZL_LOG_ERROR("ASONotify", 23);
    return 23;
  }
  // Built before the table is touched, so a message that is too long returns 28 without having
  // logged anyone in or out.
  std::u16string text = ConstructXML(action, values);
  if (text.empty()) {
    ZL_LOG_ERROR("ASONotify", 28);
    return 28;
  }
  // True sends to everyone but this process; false sends to this process alone.
  bool broadcast = true;
  int32_t delayMs = 0;
  const bool hasValues = values != nullptr;
  if (action == u"openvault") {
    if (!table->loggedIn) {
      ZL_LOG_ERROR("ASONotify", 29);
      return 29;
    }
  } else if (action == u"showballoon") {
    // Missing values end the call with 0 here: nothing is sent, but the caller is not told of an
    // error.
    if (!hasValues || !values->data0 || !values->data1) return 0;
  } else if (action == u"changemasterpassword") {
    if (table->loggedIn) {
      ZL_LOG_ERROR("ASONotify", 30);
      return 30;
    }
    if (!hasValues || !values->data0 || !values->data1 || !values->data2 || !values->data3) {
      ZL_LOG_ERROR("ASONotify", 31);
      return 31;
    }
  } else if (action == u"changemasterpasswordack") {
    if (!hasValues || !values->data0) return 0;
  } else if (action == u"logincheck") {
    // Answers the caller alone by replacing its text with a "login" message rebuilt from the
    // table. When nobody is logged in there is nothing to send, and the result is 0.
    if (!table->loggedIn) return 0;
    OwnedValues login;
    std::u16string pw, hash, key;
    bool havePw = getpassword(*table, &pw);
    bool haveHash = getpasswordhash(*table, &hash);
    bool haveKey = getenckey(*table, &key);
    // Password and hash are both required, while a missing key just leaves data4 out. The local
    // copies are wiped on both paths; those inside |login| are wiped by its destructor.
    if (!havePw || !haveHash) {
      WipeU16(pw), WipeU16(hash), WipeU16(key);
      ZL_LOG_ERROR("ASONotify", 32);
      return 32;
    }
    login.set(0, ReadField(table->userName));
    login.set(1, pw);
    login.set(2, ReadField(table->encPasswordHash).empty() ? u"" : u"1");
    login.set(3, hash);
    if (haveKey) login.set(4, key);
    WipeU16(pw), WipeU16(hash), WipeU16(key);
    text = ConstructXML(u"login", &login.data);
    if (text.empty()) {
      ZL_LOG_ERROR("ASONotify", 33);
      return 33;
    }
    broadcast = false;
    delayMs = 1000;
  } else if (isLogin) {
    table->loggedIn = 1;
    WriteField(table->userName, FromWide(values->data0));
    std::u16string pw = FromWide(values->data1);
    // data3 and data4 may be null here; FromWide turns them into empty strings.
    setpassword(*table, pw, FromWide(values->data3), FromWide(values->data4));
    WipeU16(pw);
  } else if (action == u"logout") {
    table->loggedIn = 0;
    WriteField(table->userName, u"");
    setpassword(*table, u"", u"", u"");
  }

  // Login and logout have already changed the table at this point, and a return of 37 or 38 leaves
  // those changes in place.
  std::unique_ptr<SendJob> job(new (std::nothrow) SendJob(text, delayMs));
  WipeU16(text);
  if (!job) {
    ZL_LOG_ERROR("ASONotify", 37);
    return 37;
  }
  if (service) {
    if (!broadcast) job->add(kServiceName);
    else
      for (int i = 0; i < UsedSlots(*table); ++i) job->add(ReadField(table->clientNames[i]));
  } else {
    if (broadcast) job->add(kServiceName);
    for (int i = 0; i < UsedSlots(*table); ++i) {
      std::u16string name = ReadField(table->clientNames[i]);
      // Broadcasting picks every name except our own, otherwise only our own: for our name with
      // broadcast true, (true) != true is false and the slot is skipped.
      if ((name == st.ownName) != broadcast) job->add(name);
    }
  }
  if (!StartSendThread(std::move(job), &lock)) {
    ZL_LOG_ERROR("ASONotify", 38);
    return 38;
  }
  return 0;
}

int32_t NotifyClientImpl(const zl_wchar* target, const zl_wchar* message) {
  BusState& st = State();
  Mutex lock;
  if (!lock.held()) return kLockTimeout;
  // The caller need not have joined the bus, so the table is opened on demand.
  if (!st.tableMapping.view || !st.table) OpenSharedData();
  if (!st.table) {
    ZL_LOG_ERROR("ASONotifyClientCommon", 40);
    return 40;
  }
  if (!target) {
    ZL_LOG_ERROR("ASONotifyClientCommon", 41);
    return 41;
  }
  std::unique_ptr<SendJob> job(new (std::nothrow) SendJob(FromWide(message), 0));
  if (!job) {
    ZL_LOG_ERROR("ASONotifyClientCommon", 42);
    return 42;
  }
  std::u16string t = FromWide(target);
  for (int i = 0; i < UsedSlots(*st.table); ++i) {
    // The loop does not stop at the first match, so one target can select several clients.
    if (FieldContains(st.table->clientNames[i], t)) job->add(ReadField(st.table->clientNames[i]));
  }
  if (!st.busInitialized) {
    // A process that has not joined has no sender threads: it sends from the caller's thread,
    // which waits for a busy endpoint, in order, without the bus lock.
    lock.Release();
    for (const std::u16string& name : job->recipients) SendNamedPipeMsg(name, job->text);
    return 0;
  }
  if (!StartSendThread(std::move(job), &lock)) {
    ZL_LOG_ERROR("ASONotifyClientCommon", 43);
    return 43;
  }
  return 0;
}

bool ProcessMsg(const char16_t* raw, uint32_t bytes, void* reply, uint32_t* replyLength) {
  BusState& st = State();
  try {
    // An odd final byte is ignored: 9 bytes give at most 4 units. Checking n first keeps the read
    // inside the buffer when no zero unit is present.
    size_t units = bytes / 2, n = 0;
    while (n < units && raw[n]) ++n;
    std::u16string text(raw, n);
    MessageMap map;
    bool parsed = DeconstructXML(text, &map);
    ASOProcessMsgCallback raw_cb = st.processMsgCallback.load();
    // Text that is not a bus message is an error only when no raw callback is set. Otherwise the
    // map stays empty, so does the action, and the chain below ends at that callback.
    if (!parsed && !raw_cb) {
      ZL_LOG_ERROR("ProcessMsg", 52);
      return false;
    }
    // Uses find rather than operator[], which would insert missing keys and upset the count tests
    // below.
    auto get = [&map](const char16_t* key) {
      auto it = map.find(key);
      return it == map.end() ? std::u16string() : it->second;
    };
    std::u16string action = get(u"action");
    if (action == u"login") {
      // A login with neither name nor password is dropped, but returning true keeps the connection
      // open.
      if (!map.count(u"data0") && !map.count(u"data1")) return true;
      std::u16string v[5] = {get(u"data0"), get(u"data1"), get(u"data2"), get(u"data3"), get(u"data4")};
      bool partner;
      std::u16string own;
      {
        // Both fields are read under one lock so they belong together. It must be released before
        // Callback, which locks the same non-recursive mutex.
        std::lock_guard<std::mutex> g(st.fieldsLock);
        partner = st.partnerMode;
        own = st.ownName;
      }
      if (partner) {
        std::u16string p = GetPartnerPassword(v[0], v[1], own);
        // Wiped before the assignment, which could otherwise release the old buffer with the
        // password still in it.
        WipeU16(v[1]);
        v[1] = p;
        WipeU16(p);
      }
      Callback(action, v, 5);
      for (auto& s : v) WipeU16(s);
    } else if (action == u"logout" || action == u"openvault") {
      Callback(action, nullptr, 0);
    } else if (action == u"changemasterpassword") {
      std::u16string v[4] = {get(u"data0"), get(u"data1"), get(u"data2"), get(u"data3")};
      Callback(action, v, 4);
      for (auto& s : v) WipeU16(s);
    } else if (action == u"showballoon") {
      // Loaded once, so the pointer tested is the pointer called even if "stopcallback" clears it
      // in between. The strings belong to this block and are valid only during the call.
      if (ASONotifyCallbackFn cb = st.notifyCallback.load()) {
        std::u16string a = get(u"data0"), b = get(u"data1");
        cb(reinterpret_cast<const zl_wchar*>(a.c_str()), reinterpret_cast<const zl_wchar*>(b.c_str()));
      }
    } else if (action == u"changemasterpasswordack") {
      if (ASONotifyCallbackFn cb = st.notifyCallback.load()) {
        std::u16string b = get(u"data0");
        cb(reinterpret_cast<const zl_wchar*>(u"changemasterpasswordack"), reinterpret_cast<const zl_wchar*>(b.c_str()));
      }
    } else if (raw_cb) {
      // Reached only by actions not named above. It gets the received bytes rather than the parsed
      // text, and this is the one branch that passes on |reply|.
      raw_cb(reinterpret_cast<const zl_wchar*>(raw), bytes, reply, replyLength);
    }
    for (auto& kv : map) WipeU16(kv.second);
    return true;
  } catch (...) {
    ZL_LOG_EXCEPTION("ProcessMsg");
    return false;
  }
}

}  // namespace zl::bus
