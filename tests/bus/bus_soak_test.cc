// A participant that only receives: every connection starts a receive thread, and finished
// threads must be reaped as they end, or each keeps its stack until thread creation fails and
// the participant goes deaf while still registered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "bus/bus_state.h"
#include "bus/message_format.h"
#include "bus/transport.h"
#include "bus_harness.h"
#include "platform/bus_endpoint.h"
#include "platform/session_identity.h"
#include "platform/shared_memory.h"
#include "zlxpcom.h"

#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#else
#include <fstream>
#endif

namespace zl::bus::test {
namespace {

const zl_wchar* W(const std::u16string& s) { return reinterpret_cast<const zl_wchar*>(s.c_str()); }

std::atomic<long> g_received{0};

bool OnRaw(const zl_wchar*, uint32_t, void*, uint32_t*) {
  ++g_received;
  return true;
}

// What each finished but unreaped thread would keep: Linux, its stack mapping (and the thread
// count while it lives); Windows, its handle (and the thread itself).
struct Footprint {
  size_t threads = 0;
  size_t resources = 0;
};

Footprint Measure() {
  Footprint f;
#if defined(_WIN32)
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 e = {};
  e.dwSize = sizeof e;
  for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e))
    f.threads += e.th32OwnerProcessID == GetCurrentProcessId();
  CloseHandle(snap);
  DWORD handles = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handles);
  f.resources = handles;
#else
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Threads:", 0) == 0) f.threads = std::strtoul(line.c_str() + 8, nullptr, 10);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) ++f.resources;
#endif
  return f;
}

// Under Wine each connection costs some 20 ms (a full run of 20,000 would take minutes); a
// thousand still shows a leak of one handle or stack per thread many times over.
#if defined(_WIN32)
constexpr long kMessages = 1000;
#else
constexpr long kMessages = 20000;
#endif

TEST(BusSoak, AParticipantThatOnlyReceivesKeepsAFlatFootprint) {
  const std::string mutex8 = Unique("M"), data8 = Unique("D");
  const std::u16string mutex = Utf8ToUtf16(mutex8), data = Utf8ToUtf16(data8);
  ASOSetupGlobals(W(mutex), W(data));
  platform::testing::OverrideConsoleSession(platform::kNoSession);
  ASSERT_EQ(ASOInitialize(W(u"soak"), nullptr, 0), 0);
  ASOLIBSetProcessMsgCallback(&OnRaw);
  const std::u16string own = ReadField(State().table->clientNames[0]);

  // Senders connect straight to the endpoint (this process makes no other bus call); a tenth
  // of the messages go through ASONotifyClient, whose send threads must be reaped as well.
  auto send = [&](long from, long to) {
    for (long i = from; i < to; ++i) {
      std::u16string text = u"<soak data0=\"" + Utf8ToUtf16(std::to_string(i)) + u"\"/>";
      if (i % 10 == 0) {
        ASSERT_EQ(ASONotifyClient(W(own), W(text)), 0);
      } else {
        ASSERT_EQ(SendNamedPipeMsg(own, text), 0) << i;
      }
    }
  };
  auto settle = [&](long expected) {
    for (int waited = 0; waited < 120000 && (g_received < expected || RunningBusThreads() > 1); waited += 5)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(g_received, expected);
    ASSERT_LE(RunningBusThreads(), 1u);  // the pipe server alone
  };
  const long warm = kMessages / 10;
  send(0, warm);
  settle(warm);
  const Footprint before = Measure();
  send(warm, kMessages);
  settle(kMessages);
  // A pool thread that has just finished its work may still be on its way out.
  Footprint after = Measure();
  for (int waited = 0; waited < 20000 && (after.threads > before.threads + 2 || after.resources > before.resources + 32);
       waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    after = Measure();
  }
  EXPECT_LE(after.threads, before.threads + 2);
  EXPECT_LE(after.resources, before.resources + 32) << "finished threads are not reaped";

  ASSERT_EQ(ASOUninitialize(), 0);
  ASOLIBSetProcessMsgCallback(nullptr);
  platform::CloseSharedMapping(&State().tableMapping);
  State().table = nullptr;
  RemoveBusObjects(mutex8, data8);
}

}  // namespace
}  // namespace zl::bus::test
