#include "host/bus_bridge.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bus/message_format.h"
#include "crypto/secure_wipe.h"
#include "host/host_services.h"
#include "host/script_queue.h"
#include "host/zephlock.h"
#include "zlxpcom.h"

namespace zl::host {

namespace {

const char16_t kClientName[] = u"zephlockffplugin";
const char kObserverTopic[] = "zlxpcom";

// The bus keeps the name pointers it is given, so they live in static storage.
template <size_t N>
const zl_wchar* StaticWide(const char16_t (&text)[N]) {
  static zl_wchar buffer[N];
  for (size_t i = 0; i < N; ++i) buffer[i] = static_cast<zl_wchar>(text[i]);
  return buffer;
}

const zl_wchar* MutexName() { return StaticWide(u"ZEPHLOCK_ASO_MUTEX"); }
const zl_wchar* DataName() { return StaticWide(u"ZEPHLOCK_ASO_SHARED_DATA"); }
const zl_wchar* ClientName() { return StaticWide(kClientName); }

zl_wchar** Slot(ASONotifyData* d, int i) { return &d->data0 + i; }

// The client callback: actions the bus delivers ("login", "logout", "openvault",
// "changemasterpassword"). The bus allocates the action and the value strings for us (the record
// itself is the bus's); we free the strings.
int32_t OnBusMessage(const zl_wchar* action, ASONotifyData* values) {
  std::u16string text = bus::ConstructXML(bus::FromWide(action), values, /*limitLength=*/false);
  if (values) {
    for (int i = 0; i < 10; ++i) {
      zl_wchar* v = *Slot(values, i);
      if (!v) continue;
      size_t n = 0;
      while (v[n]) ++n;
      crypto::WipeBytes(v, n * sizeof(zl_wchar));  // data1 is a password
      std::free(v);
      *Slot(values, i) = nullptr;
    }
  }
  std::free(const_cast<zl_wchar*>(action));
  bool delivered = DeliverToScript(text);
  crypto::WipeBytes(&text[0], text.size() * sizeof(char16_t));
  return delivered ? 0 : 1;
}

void OnPipeInitDone(int32_t failed, int32_t) {
  char text[32];
  std::snprintf(text, sizeof text, "<pipeinitdone rc=\"%d\"/>", failed ? 1 : 0);
  DeliverToScript(bus::Ascii(text));
}

// Every other action: handed to script as it arrived. Nothing is written back.
bool OnRawMessage(const zl_wchar* message, uint32_t, void*, uint32_t* replyLength) {
  if (replyLength) *replyLength = 0;
  DeliverToScript(bus::FromWide(message));
  return true;
}

}  // namespace

bool DeliverToScript(const std::u16string& text) {
  if (UsingCtypes) {
    // Script reads char* as UTF-8, so every character reaches it, not only those up to U+00FF.
    crypto::SecureBytes utf8 = bus::Utf16ToUtf8(text);
    if (utf8.empty() && !text.empty()) return false;
    PushScriptMessage(utf8);
    return true;
  }
  return NotifyMainThreadObservers(kObserverTopic, text);
}

void StartNamedPipeServer() {
  if (UsingCtypes && !ScriptMessageEventExists()) CreateScriptMessageEvent();
  ASOSetupGlobals(MutexName(), DataName());
  if (ASOInitializeWithCallback(ClientName(), OnBusMessage, 0, OnPipeInitDone) == 0) {
    ASOLIBSetProcessMsgCallback(OnRawMessage);
  }
}

int SendNamedPipeMessageToAll(const std::string& utf8) {
  std::u16string text = bus::Utf8ToUtf16(utf8);
  if (text.empty()) return -1;
  if (text.back() == u'0' || text.back() == u'\0') text.pop_back();
  bus::MessageMap map;
  if (!bus::DeconstructXML(text, &map)) return -1;

  // The record holds copies of the values; the bus may replace some pointers (a derived login
  // hash and key) with strings of its own that we then own too.
  ASONotifyData record{};
  std::vector<zl_wchar*> ours;
  for (int i = 0; i < 10; ++i) {
    auto it = map.find(u"data" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
    if (it == map.end()) continue;
    zl_wchar* copy = bus::MallocWide(it->second);
    if (!copy) continue;
    ours.push_back(copy);
    *Slot(&record, i) = copy;
  }
  std::u16string action = map[u"action"];
  std::vector<zl_wchar> actionWide(action.begin(), action.end());
  actionWide.push_back(0);
  int code = ASONotify(actionWide.data(), &record);

  auto release = [](zl_wchar* p) {
    size_t n = 0;
    while (p[n]) ++n;
    crypto::WipeBytes(p, n * sizeof(zl_wchar));
    std::free(p);
  };
  for (int i = 0; i < 10; ++i) {
    zl_wchar* p = *Slot(&record, i);
    if (!p) continue;
    bool mine = false;
    for (zl_wchar* q : ours) mine = mine || q == p;
    if (!mine) release(p);
  }
  for (zl_wchar* q : ours) release(q);
  for (auto& entry : map) crypto::WipeBytes(&entry.second[0], entry.second.size() * sizeof(char16_t));
  return code;
}

int NamedPipeNumClients() { return ASONumClients(); }

}  // namespace zl::host
