// A bus participant driven line by line from a test: each command on standard input calls the
// library's ASO* exports; results and everything the bus delivers go to standard output.
//
//   setup MUTEX DATA | system on|off | console N | session N | servicedir DIR
//   init NAME [partner] | initcb NAME | uninit | sinit [partner] | suninit
//   notify ACTION [dN=VALUE ...] | notifyclient TARGET TEXT | count | info
//   rawcb on|off | rawreply TEXT | notifycb on|off | holdlock | burst THREADS COUNT TAG
//   pairs COUNT (COUNT logins with data0 uN and logouts, one after the other)
//   echo TARGET | logs [all] | ownname | threads | clock SECONDS | busywait MS | stoponcb | exit
// ("clock N" stops the echo guards' clock at second N; "clock 0" gives them the real one back.
// "busywait MS": how long queued messages wait for a busy endpoint, 0 the default. "stoponcb":
// the next client callback calls ASOUninitialize and reports "cbstop <code>".)
// Values are percent-encoded UTF-8; the token "" is the empty text. Output: "rc <command> <code>", "cb <action>
// dN=<value>...", "ncb <first> <second>", "raw <bytes> <text>", "startup <failed> <succeeded>",
// "log <error line>", "info <function> START|END" (with "logs all").
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bus/bus_log.h"
#include "bus_pct.h"
#include "bus/bus_state.h"
#include "bus/message_format.h"
#include "bus/transport.h"
#include "platform/bus_endpoint.h"
#include "platform/named_mutex.h"
#include "platform/session_identity.h"
#include "zlxpcom.h"

namespace {

using zl::bus::test::Pct;

std::mutex g_out;
std::u16string g_mutexName, g_dataName;
std::string g_rawReply;
std::u16string g_echoTarget;
std::atomic<int64_t> g_clock{0};
std::atomic<bool> g_stopOnCallback{false};
std::atomic<bool> g_infoLogs{false};
int64_t SteppedClock() { return g_clock.load(); }

// Sends every raw message straight back to g_echoTarget (benchmarks measure the round trip).
bool OnEcho(const zl_wchar* msg, uint32_t, void*, uint32_t*) {
  ASONotifyClient(reinterpret_cast<const zl_wchar*>(g_echoTarget.c_str()), msg);
  return true;
}

void Say(const std::string& s) {
  std::lock_guard<std::mutex> g(g_out);
  std::fputs((s + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string Unpct(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() + 0 && i + 2 <= s.size() - 1) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string W(const zl_wchar* s) { return zl::bus::Utf16ToUtf8(zl::bus::FromWide(s)); }

int32_t OnClient(const zl_wchar* action, ASONotifyData* v) {
  std::string line = "cb " + W(action);
  zl_wchar* f[10] = {v->data0, v->data1, v->data2, v->data3, v->data4, v->data5, v->data6, v->data7, v->data8, v->data9};
  for (int i = 0; i < 10; ++i) {
    if (!f[i]) continue;
    line += " d" + std::to_string(i) + "=" + Pct(W(f[i]));
    std::free(f[i]);
  }
  std::free(const_cast<zl_wchar*>(action));
  Say(line);
  if (g_stopOnCallback.exchange(false)) Say("cbstop " + std::to_string(ASOUninitialize()));
  return 0;
}

void OnLog(const std::string& line, int isError) {
  const std::string text = line.substr(0, line.size() - 2);  // without its CR LF
  if (isError) Say("log " + text);
  else if (g_infoLogs) Say("info " + text.substr(text.rfind(" : ") + 3));  // "<function> START|END"
}

void OnNotify(const zl_wchar* a, const zl_wchar* b) { Say("ncb " + Pct(W(a)) + " " + Pct(W(b))); }

bool OnRaw(const zl_wchar* msg, uint32_t bytes, void* reply, uint32_t* replyLength) {
  Say("raw " + std::to_string(bytes) + " " + Pct(W(msg)));
  if (!g_rawReply.empty()) {
    std::u16string r = zl::bus::Utf8ToUtf16(g_rawReply);
    std::memcpy(reply, r.c_str(), (r.size() + 1) * 2);
    *replyLength = static_cast<uint32_t>((r.size() + 1) * 2);
  }
  return true;
}

void OnStartup(int32_t failed, int32_t succeeded) {
  Say("startup " + std::to_string(failed) + " " + std::to_string(succeeded));
}

}  // namespace

int main() {
  std::string line;
  std::vector<std::u16string> keep;  // names handed to ASOSetupGlobals stay alive
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::vector<std::string> a;
    for (std::string t; in >> t;) a.push_back(t);
    // A token "" stands for the empty text.
    auto arg = [&](size_t i) { return i < a.size() && a[i] != "\"\"" ? Unpct(a[i]) : std::string(); };
    auto rc = [&](long v) { Say("rc " + cmd + " " + std::to_string(v)); };
    if (cmd == "setup") {
      g_mutexName = zl::bus::Utf8ToUtf16(arg(0));
      g_dataName = zl::bus::Utf8ToUtf16(arg(1));
      ASOSetupGlobals(reinterpret_cast<const zl_wchar*>(g_mutexName.c_str()),
                      reinterpret_cast<const zl_wchar*>(g_dataName.c_str()));
      rc(0);
    } else if (cmd == "system") {
      zl::platform::testing::OverrideSystemUser(arg(0) == "on" ? 1 : 0);
      rc(0);
    } else if (cmd == "console") {
      zl::platform::testing::OverrideConsoleSession(std::strtoull(arg(0).c_str(), nullptr, 10));
      rc(0);
    } else if (cmd == "session") {
      zl::platform::testing::OverrideProcessSession(std::strtoull(arg(0).c_str(), nullptr, 10));
      rc(0);
    } else if (cmd == "servicedir") {
      zl::platform::testing::OverrideServiceEndpointDir(arg(0));
      rc(0);
    } else if (cmd == "init" || cmd == "initcb") {
      std::u16string n = zl::bus::Utf8ToUtf16(arg(0));
      auto name = reinterpret_cast<const zl_wchar*>(n.c_str());
      uint8_t partner = arg(1) == "partner";
      rc(cmd == "init" ? ASOInitialize(name, &OnClient, partner)
                       : ASOInitializeWithCallback(name, &OnClient, partner, &OnStartup));
    } else if (cmd == "uninit") {
      rc(ASOUninitialize());
    } else if (cmd == "sinit") {
      rc(ASOServiceInitialize(nullptr, &OnClient, arg(0) == "partner"));
    } else if (cmd == "suninit") {
      rc(ASOServiceUninitialize());
    } else if (cmd == "notify") {
      std::u16string action = zl::bus::Utf8ToUtf16(arg(0));
      std::u16string values[10];
      ASONotifyData d{};
      zl_wchar** f[10] = {&d.data0, &d.data1, &d.data2, &d.data3, &d.data4,
                          &d.data5, &d.data6, &d.data7, &d.data8, &d.data9};
      for (size_t i = 1; i < a.size(); ++i) {
        int k = a[i][1] - '0';
        values[k] = zl::bus::Utf8ToUtf16(Unpct(a[i].substr(3)));
        *f[k] = reinterpret_cast<zl_wchar*>(&values[k][0]);
      }
      bool none = a.size() == 1;
      int32_t r = ASONotify(reinterpret_cast<const zl_wchar*>(action.c_str()), none ? nullptr : &d);
      std::string derived;
      if (!none && d.data3 && *f[3] != reinterpret_cast<zl_wchar*>(&values[3][0]))
        derived = " d1=" + Pct(W(d.data1)) + " d3=" + W(d.data3) + " d4=" + W(d.data4);
      Say("rc notify " + std::to_string(r) + derived);
    } else if (cmd == "notifyclient") {
      std::u16string t = zl::bus::Utf8ToUtf16(arg(0)), m = zl::bus::Utf8ToUtf16(arg(1));
      rc(ASONotifyClient(reinterpret_cast<const zl_wchar*>(t.c_str()), reinterpret_cast<const zl_wchar*>(m.c_str())));
    } else if (cmd == "count") {
      rc(ASONumClients());
    } else if (cmd == "info") {
      zl_wchar user[255] = {}, pw[510] = {};
      int32_t r = ASOGetInfo(user, pw);
      Say("rc info " + std::to_string(r) + " " + Pct(W(user)) + " " + Pct(W(pw)));
    } else if (cmd == "rawcb") {
      ASOLIBSetProcessMsgCallback(arg(0) == "on" ? &OnRaw : nullptr);
      rc(0);
    } else if (cmd == "echo") {
      g_echoTarget = zl::bus::Utf8ToUtf16(arg(0));
      ASOLIBSetProcessMsgCallback(&OnEcho);
      rc(0);
    } else if (cmd == "rawreply") {
      g_rawReply = arg(0);
      rc(0);
    } else if (cmd == "notifycb") {
      rc(ASONotifyCallback(arg(0) == "on" ? &OnNotify : nullptr));
    } else if (cmd == "holdlock") {
      // Takes the bus lock and never lets it go: a participant that hangs while holding it.
      int32_t err = 0;
      auto m = zl::platform::OpenNamedMutex(zl::bus::MutexName(), &err);
      bool ok = m && m->Lock(3000) != zl::platform::MutexWait::kTimeout;
      rc(ok ? 0 : 1);
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
    } else if (cmd == "threads") {
      rc(static_cast<long>(zl::bus::RunningBusThreads()));
    } else if (cmd == "burst") {
      // THREADS x COUNT notifications "load" with data0 TAG-thread-index, all at once.
      int threads = std::atoi(arg(0).c_str()), count = std::atoi(arg(1).c_str());
      std::string tag = arg(2);
      std::atomic<int> failures{0};
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
          for (int i = 0; i < count; ++i) {
            std::u16string v = zl::bus::Utf8ToUtf16(tag + "-" + std::to_string(t) + "-" + std::to_string(i));
            ASONotifyData d{};
            d.data0 = reinterpret_cast<zl_wchar*>(&v[0]);
            if (ASONotify(reinterpret_cast<const zl_wchar*>(u"load"), &d) != 0) ++failures;
          }
        });
      for (auto& th : pool) th.join();
      rc(failures);
    } else if (cmd == "pairs") {
      int count = std::atoi(arg(0).c_str()), failures = 0;
      std::u16string pw = u"p";
      for (int i = 0; i < count; ++i) {
        std::u16string user = zl::bus::Utf8ToUtf16("u" + std::to_string(i));
        ASONotifyData d{};
        d.data0 = reinterpret_cast<zl_wchar*>(&user[0]);
        d.data1 = reinterpret_cast<zl_wchar*>(&pw[0]);
        if (ASONotify(reinterpret_cast<const zl_wchar*>(u"login"), &d) != 0) ++failures;
        if (ASONotify(reinterpret_cast<const zl_wchar*>(u"logout"), nullptr) != 0) ++failures;
      }
      rc(failures);
    } else if (cmd == "logs") {
      g_infoLogs = arg(0) == "all";
      zl::bus::SetLogSink(&OnLog);
      rc(0);
    } else if (cmd == "ownname") {
      Say("rc ownname 0 " + zl::bus::Utf16ToUtf8(zl::bus::State().ownName));
    } else if (cmd == "clock") {
      g_clock = std::strtoll(arg(0).c_str(), nullptr, 10);
      zl::bus::testing::OverrideClock(g_clock ? &SteppedClock : nullptr);
      rc(0);
    } else if (cmd == "busywait") {
      zl::bus::testing::OverrideBusyWait(static_cast<uint32_t>(std::strtoul(arg(0).c_str(), nullptr, 10)));
      rc(0);
    } else if (cmd == "stoponcb") {
      g_stopOnCallback = true;
      rc(0);
    } else if (cmd == "exit") {
      rc(0);
      return 0;
    } else {
      rc(-999);
    }
  }
  return 0;
}
