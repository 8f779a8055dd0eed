// zlctl bus: joins the sign-on bus through the library's ASO* exports, as any program of the
// product would.
//
//   zlctl bus [--mutex NAME] [--data NAME] [--name NAME] COMMAND ...
//     listen                      print every delivered action with its values, and raw messages,
//                                 until standard input ends
//     notify ACTION [dN=VALUE]... send a notification (data0 .. data9)
//     notify-client TARGET TEXT   send TEXT as it is to every name containing TARGET
//     count                       number of registered participants (this tool included)
//     info                        the last login's user name (the password stays encrypted)
// Passwords are never printed: a login's data1 shows only its length.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "text/utf.h"
#include "zlctl_commands.h"
#include "zlxpcom.h"

namespace zlctl {

namespace {

using SetupGlobalsFn = void (*)(const zl_wchar*, const zl_wchar*);
using InitializeFn = int32_t (*)(const zl_wchar*, ASOClientCallback, uint8_t);
using UninitializeFn = int32_t (*)();
using NotifyFn = int32_t (*)(const zl_wchar*, ASONotifyData*);
using NotifyClientFn = int32_t (*)(const zl_wchar*, const zl_wchar*);
using NumClientsFn = int32_t (*)();
using GetInfoFn = int32_t (*)(zl_wchar*, zl_wchar*);
using NotifyCallbackFn = int32_t (*)(ASONotifyCallbackFn);
using SetProcessMsgFn = void (*)(ASOProcessMsgCallback);

std::mutex g_print;

std::u16string ToU16(const std::string& s) { return zl::text::Utf8ToUtf16(s); }

std::string ToU8(const zl_wchar* w) {
  if (!w) return {};
  size_t n = 0;
  while (w[n]) ++n;
  return zl::text::Utf16ToUtf8(reinterpret_cast<const char16_t*>(w), n);
}

const zl_wchar* W(const std::u16string& s) { return reinterpret_cast<const zl_wchar*>(s.c_str()); }

void Print(const std::string& line) {
  std::lock_guard<std::mutex> g(g_print);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int32_t OnAction(const zl_wchar* action, ASONotifyData* v) {
  std::string a = ToU8(action);
  std::string line = a;
  zl_wchar* f[10] = {v->data0, v->data1, v->data2, v->data3, v->data4, v->data5, v->data6, v->data7, v->data8, v->data9};
  for (int i = 0; i < 10; ++i) {
    if (!f[i]) continue;
    std::string value = ToU8(f[i]);
    bool secret = (a == "login" && i == 1) || (a == "changemasterpassword" && i >= 1);
    if (secret) value = "(hidden, " + std::to_string(value.size()) + " bytes)";
    line += " data" + std::to_string(i) + "=" + value;
    std::free(f[i]);
  }
  std::free(const_cast<zl_wchar*>(action));
  Print(line);
  return 0;
}

void OnNotice(const zl_wchar* first, const zl_wchar* second) { Print("notice " + ToU8(first) + " " + ToU8(second)); }

bool OnRaw(const zl_wchar* message, uint32_t bytes, void*, uint32_t*) {
  Print("raw (" + std::to_string(bytes) + " bytes) " + ToU8(message));
  return true;
}

void BusUsage() {
  std::fprintf(stderr,
               "usage: zlctl bus [--mutex NAME] [--data NAME] [--name NAME] COMMAND\n"
               "  listen | notify ACTION [dN=VALUE]... | notify-client TARGET TEXT | count | info\n");
}

}  // namespace

int RunBusCommand(const zl::platform::DynamicLibrary& lib, const std::vector<std::string>& argsIn) {
  std::string mutexName = "DEFAULT_ASO_MUTEX", dataName = "DEFAULT_ASO_SHARED_DATA", name = "zlctl";
  std::vector<std::string> args;
  for (size_t i = 0; i < argsIn.size(); ++i) {
    if (i + 1 < argsIn.size() && argsIn[i] == "--mutex") mutexName = argsIn[++i];
    else if (i + 1 < argsIn.size() && argsIn[i] == "--data") dataName = argsIn[++i];
    else if (i + 1 < argsIn.size() && argsIn[i] == "--name") name = argsIn[++i];
    else args.push_back(argsIn[i]);
  }
  if (args.empty() || args[0] == "help") {
    BusUsage();
    return args.empty() ? 2 : 0;
  }
  auto setup = lib.get<SetupGlobalsFn>("ASOSetupGlobals");
  auto init = lib.get<InitializeFn>("ASOInitialize");
  auto uninit = lib.get<UninitializeFn>("ASOUninitialize");
  auto notify = lib.get<NotifyFn>("ASONotify");
  auto notifyClient = lib.get<NotifyClientFn>("ASONotifyClient");
  auto numClients = lib.get<NumClientsFn>("ASONumClients");
  auto getInfo = lib.get<GetInfoFn>("ASOGetInfo");
  auto notifyCallback = lib.get<NotifyCallbackFn>("ASONotifyCallback");
  auto setRaw = lib.get<SetProcessMsgFn>("ASOLIBSetProcessMsgCallback");
  if (!setup || !init || !uninit || !notify || !notifyClient || !numClients || !getInfo || !notifyCallback || !setRaw) {
    std::fprintf(stderr, "zlctl: the library has no sign-on bus\n");
    return 1;
  }
  static std::u16string mutex16, data16;  // the bus keeps these pointers
  mutex16 = ToU16(mutexName);
  data16 = ToU16(dataName);
  setup(W(mutex16), W(data16));
  const std::string& command = args[0];
  std::u16string name16 = ToU16(name);
  int32_t rc = init(W(name16), command == "listen" ? &OnAction : nullptr, 0);
  if (rc != 0) {
    std::fprintf(stderr, "zlctl: cannot join the bus (code %d)\n", rc);
    return 1;
  }
  int status = 0;
  if (command == "listen") {
    notifyCallback(&OnNotice);
    setRaw(&OnRaw);
    Print("listening as " + name + " (" + std::to_string(numClients()) + " participants)");
    std::string line;
    while (std::getline(std::cin, line)) {
    }
  } else if (command == "notify" && args.size() >= 2) {
    std::u16string action = ToU16(args[1]), values[10];
    ASONotifyData d{};
    zl_wchar** f[10] = {&d.data0, &d.data1, &d.data2, &d.data3, &d.data4,
                        &d.data5, &d.data6, &d.data7, &d.data8, &d.data9};
    bool any = false;
    for (size_t i = 2; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a.size() < 3 || a[0] != 'd' || a[1] < '0' || a[1] > '9' || a[2] != '=') {
        std::fprintf(stderr, "zlctl: values are dN=VALUE, not %s\n", a.c_str());
        status = 2;
        break;
      }
      int k = a[1] - '0';
      values[k] = ToU16(a.substr(3));
      *f[k] = const_cast<zl_wchar*>(W(values[k]));
      any = true;
    }
    if (status == 0) {
      zl_wchar* before[3] = {d.data1, d.data3, d.data4};
      rc = notify(W(action), any ? &d : nullptr);
      std::printf("notify %s: code %d\n", args[1].c_str(), rc);
      if (d.data1 != before[0]) std::free(d.data1);
      if (d.data3 != before[1]) std::free(d.data3);
      if (d.data4 != before[2]) std::free(d.data4);
      status = rc == 0 ? 0 : 1;
      // Sends run on a bus thread; give it time before leaving stops it ("logincheck" waits 1 s).
      std::this_thread::sleep_for(std::chrono::milliseconds(args[1] == "logincheck" ? 1500 : 500));
    }
  } else if (command == "notify-client" && args.size() == 3) {
    std::u16string target = ToU16(args[1]), text = ToU16(args[2]);
    rc = notifyClient(W(target), W(text));
    std::printf("notify-client %s: code %d\n", args[1].c_str(), rc);
    status = rc == 0 ? 0 : 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  } else if (command == "count") {
    std::printf("%d participants (this tool included)\n", numClients());
  } else if (command == "info") {
    zl_wchar user[255] = {}, password[510] = {};
    rc = getInfo(user, password);
    size_t n = 0;
    while (password[n]) ++n;
    std::printf("code %d user %s password %s\n", rc, ToU8(user).c_str(),
                n ? ("stored encrypted, " + std::to_string(n) + " characters").c_str() : "none");
  } else {
    BusUsage();
    status = 2;
  }
  uninit();
  return status;
}

}  // namespace zlctl
