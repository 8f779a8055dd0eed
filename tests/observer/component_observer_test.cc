// The component in observer mode, as the browser sees it: a host loads the library, creates the
// component by contract id, starts its pipe server through the method slot, and receives bus
// messages as "zlxpcom" observer notifications on its main thread, one at a time, in order.
// The other participant is a real process.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/desktop_participant.h"
#include "component_host.h"
#include "host/host_services.h"
#include "support/test_paths.h"
#include "xpcom_host.h"

namespace {

using zl::host::kObserverServiceIID;
using zl::host::nsIObserver;
using zl::host::nsIObserverService;
using zl::host::nsIServiceManager;
using zl::host::PRUnichar;

class MainThreadObserver final : public nsIObserver {
 public:
  zl::host::nsresult QueryInterface(const zl::host::nsIID&, void** result) override {
    *result = nullptr;
    return zl::host::NS_ERROR_NO_INTERFACE;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  zl::host::nsresult Observe(zl::host::nsISupports*, const char* topic, const PRUnichar* data) override {
    if (std::this_thread::get_id() != main) offMain++;
    topics.emplace_back(topic ? topic : "");
    std::u16string d = data ? data : u"";
    std::string utf8;
    for (char16_t c : d) {  // the test's own texts: ASCII and one Greek letter
      if (c < 0x80) utf8 += static_cast<char>(c);
      else if (c == u'\u03A9') utf8 += "\xCE\xA9";
      else utf8 += '?';
    }
    texts.push_back(utf8);
    return zl::host::NS_OK;
  }
  std::thread::id main = std::this_thread::get_id();
  std::atomic<int> offMain{0};
  std::vector<std::string> topics, texts;
};

// Runs the host's main thread until |count| notifications have arrived (or 10 s passed).
void RunUntil(MainThreadObserver& o, size_t count) {
  for (int i = 0; i < 100 && o.texts.size() < count; ++i) xpcomhost_RunMainThreadEvents(100, 0);
}

TEST(ComponentObserver, BusMessagesReachObserversOnTheMainThread) {
  xpcomhost_BecomeMainThread();
  MainThreadObserver observer;
  void* managerPtr = nullptr;
  ASSERT_EQ(NS_GetServiceManager(&managerPtr), 0u);
  auto* manager = static_cast<nsIServiceManager*>(managerPtr);
  nsIObserverService* observers = nullptr;
  ASSERT_EQ(manager->GetServiceByContractID(zl::host::ObserverServiceContractId(), kObserverServiceIID,
                                            reinterpret_cast<void**>(&observers)),
            0u);
  ASSERT_EQ(observers->AddObserver(&observer, "zlxpcom", 0), 0u);

  zl::test::ComponentHost host(zl::test::LibraryPath());
  ASSERT_TRUE(host.loaded());
  void* component = nullptr;
  ASSERT_EQ(host.CreateInstanceByContractID("@" ZL_MAKER_DOMAIN "/XPCOM/Zephlock;1", nullptr,
                                            zl::test::kZephlockInterface, &component),
            0u);
  int32_t ok = 0;
  ASSERT_EQ(zl::test::CallSlot(component, 25, &ok), 0u);  // StartNamedPipeServer
  EXPECT_EQ(ok, 1);
  RunUntil(observer, 1);
  ASSERT_EQ(observer.texts.size(), 1u);
  EXPECT_EQ(observer.texts[0], "<pipeinitdone rc=\"0\"/>");

  zl::test::ChildProcess desktop;
  ASSERT_TRUE(zl::test::JoinAsDesktop(desktop));
  std::string line;
  EXPECT_EQ(zl::test::DesktopNotify(desktop, "logout"), "rc notify 0");
  // Every notification travels on its own connection: wait for one before sending the next.
  RunUntil(observer, 2);
  // A character above U+00FF: observers get the text whole.
  EXPECT_EQ(zl::test::DesktopNotify(desktop, "login d0=%CE%A9 d1=pw"), "rc notify 0");
  RunUntil(observer, 3);

  // Script's own notification goes out through slot 27 (a trailing "0" is dropped) and reaches
  // the other process.
  // The message is a string of the host's own.
  xpcomhost_cstring message;
  NS_CStringContainerInit(&message);
  NS_CStringSetData(&message, "<openvault/>0", UINT32_MAX);
  ok = 0;
  EXPECT_EQ(zl::test::CallSlot(component, 27, &message, &ok), 0u);
  EXPECT_EQ(ok, 1);
  NS_CStringContainerFinish(&message);
  EXPECT_TRUE(desktop.WaitFor("cb openvault", &line, 10000));
  zl::test::LeaveAsDesktop(desktop);

  ASSERT_EQ(observer.texts.size(), 3u);
  EXPECT_EQ(observer.texts[1], "<logout/>");
  EXPECT_EQ(observer.texts[2], "<login data0=\"\xCE\xA9\" data1=\"pw\" data2=\"\" data3=\"\" data4=\"\"/>");
  for (const std::string& t : observer.topics) EXPECT_EQ(t, "zlxpcom");
  EXPECT_EQ(observer.offMain.load(), 0);

  zl::test::ReleaseOf(component);
  // The component stays on the bus for the life of the process; the test leaves it explicitly so
  // that no bus thread outlives it.
  zl::platform::DynamicLibrary same(zl::test::LibraryPath());
  auto leave = same.get<int32_t (*)()>("ASOUninitialize");
  ASSERT_NE(leave, nullptr);
  EXPECT_EQ(leave(), 0);
  observers->RemoveObserver(&observer, "zlxpcom");
  observers->Release();
  manager->Release();
  EXPECT_EQ(xpcomhost_Violations(), 0) << xpcomhost_LastViolation();
}

}  // namespace
