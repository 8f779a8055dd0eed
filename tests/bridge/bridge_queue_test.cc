// Queue mode with real bus threads: the component joins the bus in this process, another process
// broadcasts, and a reader thread drains the queue as script's worker does. Run natively under
// ThreadSanitizer too (preset linux-tsan): the queue, its event and the mode flag are shared by
// the bus threads and the reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/bus_bridge.h"
#include "host/script_queue.h"
#include "host/zephlock.h"
#include "queue_reader.h"
#include "support/desktop_participant.h"
#include "zlxpcom.h"

namespace {

using namespace zl::host;

using zl::test::TakeText;

// What the component's SendNamedPipeMessageToAll method tells script for |text|.
PRBool MethodAnswer(const char* text) {
  PRBool said = 0;
  nsCStringContainer message;
  NS_CStringContainerInit(message);
  NS_CStringSetData(message, text);
  ServiceCore.zephlock::SendNamedPipeMessageToAll(message, &said);
  NS_CStringContainerFinish(message);
  return said;
}

TEST(BridgeQueue, BusThreadsFeedTheReader) {
  UsingCtypes = 1;
  StartNamedPipeServer();
  // Each notification travels on its own send thread and connection, so the test waits for one
  // before it sends the next; the queue itself keeps the order in which messages arrive.
  std::vector<std::string> got;
  std::thread reader([&] { got.push_back(TakeText()); });
  reader.join();

  zl::test::ChildProcess desktop;
  ASSERT_TRUE(zl::test::JoinAsDesktop(desktop));
  std::string line;
  EXPECT_GE(NamedPipeNumClients(), 2);
  for (const char* cmd : {"logout", "login d0=%C3%A9%E5%AF%86 d1=x", "custom d0=1"}) {
    EXPECT_EQ(zl::test::DesktopNotify(desktop, cmd), "rc notify 0") << cmd;
    std::thread next([&] { got.push_back(TakeText()); });
    next.join();
  }
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], "<pipeinitdone rc=\"0\"/>");
  EXPECT_EQ(got[1], "<logout/>");
  // Characters above U+00FF arrive whole, as UTF-8.
  EXPECT_EQ(got[2], "<login data0=\"\xC3\xA9\xE5\xAF\x86\" data1=\"x\" data2=\"\" data3=\"\" data4=\"\"/>");
  // Any other action comes through the raw path, exactly as it was sent.
  EXPECT_EQ(got[3], "<custom data0=\"1\"/>");

  // Script was just told of a login: passing a login straight back is refused by the echo guard
  // (code 25), and the method still reports success to script.
  EXPECT_EQ(SendNamedPipeMessageToAll("<login data0=\"a\" data1=\"b\"/>"), 25);
  EXPECT_EQ(MethodAnswer("<login data0=\"a\" data1=\"b\"/>"), 1);

  // Script answers: a login text with a trailing "0" goes out; junk is not sent, and both say yes.
  EXPECT_EQ(SendNamedPipeMessageToAll("<openvault/>0"), 0);
  ASSERT_TRUE(desktop.WaitFor("cb openvault", &line, 10000));
  EXPECT_EQ(SendNamedPipeMessageToAll("openvault"), -1);
  EXPECT_EQ(MethodAnswer("no message here"), 1);

  zl::test::LeaveAsDesktop(desktop);
  CloseScriptMessageHandle();
  ASOUninitialize();
}

}  // namespace
