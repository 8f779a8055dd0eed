// Moving bus messages: one endpoint server per participant whose thread waits on every
// connection and hands the ready ones to a few reader threads; a few sender threads send.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bus_endpoint.h"

namespace zl::bus {

constexpr uint32_t kBusyWaitMs = 5000;

// One notification to send: the text and who gets it.
struct SendJob {
  SendJob(const std::u16string& text, int32_t delayMs) : text(text), delayMs(delayMs) {}
  // A login's text carries a password: wipe it with the job.
  ~SendJob();
  // Adds a recipient (at most 149 units of its name); false when 500 are already there.
  bool add(const std::u16string& name);

  int32_t recipientCount = 0;
  std::vector<std::u16string> recipients;
  std::u16string text;
  int32_t delayMs = 0;
};

// Opens |name|'s endpoint, writes the text and its zero unit as one message, closes.
// 0, or 18 (cannot open, or the endpoint belongs to a user we do not talk to), 19 (message mode
// cannot be set), 20 (write failed).
int32_t SendNamedPipeMsg(const std::u16string& name, const std::u16string& text);

class Mutex;

// Queues |job|'s messages for the sender threads; false when none can take them. |lock|, the
// caller's hold on the bus lock, is let go before a message is sent from the calling thread.
bool StartSendThread(std::unique_ptr<SendJob> job, Mutex* lock = nullptr);

// Makes the endpoint for the process's own name and starts the server thread on it. The
// endpoint exists before the call returns, so a name is never registered without a listener.
enum class ServerStart { kOk, kNoEndpoint, kNoThread };
ServerStart StartPipeServer(const std::u16string& ownName);

// Test-only stand-ins (see bus_state.h).
namespace testing {
// Queued messages wait |ms| for a busy endpoint instead of kBusyWaitMs (0 restores it).
void OverrideBusyWait(uint32_t ms);
}  // namespace testing

}  // namespace zl::bus
