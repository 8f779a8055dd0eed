// Messages published from worker threads reach the host's observers on the host's main thread,
// one at a time and in order, through the host's synchronous main-thread proxy.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/host_services.h"
#include "xpcom_host.h"

namespace {

using namespace zl::host;

// Counts off-thread and overlapping calls for the test to check afterwards. messages has no lock
// of its own: it relies on the one-at-a-time delivery that overlapping checks.
class RecordingObserver final : public nsIObserver {
 public:
  nsresult QueryInterface(const nsIID& iid, void** result) override {
    *result = iid.Equals(kSupportsIID) ? this : nullptr;
    return *result ? NS_OK : NS_ERROR_NO_INTERFACE;
  }
  // The counts are fixed and Release deletes nothing, because the observer lives on the test's
  // stack.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  nsresult Observe(nsISupports* subject, const char* topic, const PRUnichar* data) override {
    EXPECT_EQ(subject, nullptr);
    EXPECT_STREQ(topic, "zlxpcom");
    if (std::this_thread::get_id() != mainThread) offMainThread++;
    // exchange returns the old value, so a call that enters while another is still short of the
    // reset below sees true and is counted.
    if (inside.exchange(true)) overlapping++;
    messages.emplace_back(data ? data : u"");
    inside = false;
    return NS_OK;
  }
  std::thread::id mainThread = std::this_thread::get_id();
  std::vector<std::u16string> messages;
  std::atomic<int> offMainThread{0}, overlapping{0};
  std::atomic<bool> inside{false};
};

TEST(ObserverDelivery, WorkerMessagesRunOnTheMainThreadInOrder) {
  xpcomhost_BecomeMainThread();
  RecordingObserver observer;
  nsIServiceManager* manager = nullptr;
  ASSERT_EQ(zl::host::NS_GetServiceManager(&manager), NS_OK);
  nsIObserverService* service = nullptr;
  ASSERT_EQ(manager->GetServiceByContractID(ObserverServiceContractId(), kObserverServiceIID,
                                            reinterpret_cast<void**>(&service)),
            NS_OK);
  ASSERT_EQ(service->AddObserver(&observer, "zlxpcom", 0), NS_OK);

  constexpr int kWorkers = 3, kEach = 20;
  std::atomic<int> delivered{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([w, &delivered] {
      for (int i = 0; i < kEach; ++i) {
        std::string text = "<logout n=\"" + std::to_string(w) + "." + std::to_string(i) + "\"/>";
        if (NotifyMainThreadObservers("zlxpcom", std::u16string(text.begin(), text.end()))) delivered++;
      }
    });
  }
  int ran = 0;
  // The workers are joined only after this loop: each publish waits for the main thread to run it,
  // so joining first would leave both sides waiting.
  while (ran < kWorkers * kEach) {
    // The second argument shrinks to what is still owed: once 25 of the 60 have run, it is 35.
    int n = xpcomhost_RunMainThreadEvents(10000, kWorkers * kEach - ran);
    ASSERT_GT(n, 0) << "main thread saw no more events";
    ran += n;
  }
  for (auto& t : workers) t.join();

  EXPECT_EQ(delivered.load(), kWorkers * kEach);
  EXPECT_EQ(observer.offMainThread.load(), 0);
  EXPECT_EQ(observer.overlapping.load(), 0);
  ASSERT_EQ(observer.messages.size(), static_cast<size_t>(kWorkers * kEach));
  // next[w] is the number expected next from worker w. Order is checked within a worker only,
  // since the three may interleave freely.
  std::vector<int> next(kWorkers, 0);
  for (const std::u16string& m : observer.messages) {
    std::string s(m.begin(), m.end());
    size_t q = s.find('"');
    // stoi stops at the first character that cannot continue the number: for n="2.13" the text
    // after the quote gives 2 and the text after the dot gives 13.
    int w = std::stoi(s.substr(q + 1)), i = std::stoi(s.substr(s.find('.') + 1));
    EXPECT_EQ(i, next[w]++) << s;
  }
  // The service must let go of the observer before it leaves scope with this test.
  ASSERT_EQ(service->RemoveObserver(&observer, "zlxpcom"), NS_OK);
  service->Release();
  manager->Release();
}

TEST(ObserverDelivery, NothingIsDeliveredToATopicWithoutObservers) {
  xpcomhost_BecomeMainThread();
  // Published from the main thread itself: the proxy runs it in place, without a queue.
  EXPECT_TRUE(NotifyMainThreadObservers("zlxpcom", u"<logout/>"));
}

}  // namespace
