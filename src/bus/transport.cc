#include "bus/transport.h"

#include <cstring>
#include <vector>

#include "bus/bus_log.h"
#include "bus/bus_state.h"
#include "bus/message_format.h"
#include "bus/notify.h"
#include "crypto/secure_wipe.h"
#include "platform/caller_timer.h"
#include "platform/session_identity.h"

namespace zl::bus {

namespace {

// Brackets one object creation with the console user's impersonation (the service makes its
// objects for the console user; for a client it changes nothing).
struct Impersonation {
  Impersonation() { platform::ImpersonateConsoleUser(&flag); }
  ~Impersonation() { platform::RevertImpersonation(); }
  int flag = 0;
};

void ThreadPipeReceive(const std::shared_ptr<platform::BusConnection>& conn) {
  try {
    // Two spare bytes stay zero, so a message that arrived without its zero unit still ends.
    std::vector<unsigned char> request(kMessageBufferBytes + 2, 0);
    std::vector<unsigned char> reply(kMessageBufferBytes, 0);
    for (;;) {
      size_t got = 0;
      std::memset(request.data(), 0, request.size());
      platform::ReadResult r = conn->Read(request.data(), kMessageBufferBytes, &got, BusStop());
      if (r != platform::ReadResult::kMessage || got == 0) break;
      uint32_t replyLength = 0;
      if (!ProcessMsg(reinterpret_cast<const char16_t*>(request.data()), static_cast<uint32_t>(got), reply.data(),
                      &replyLength))
        break;
      if (replyLength > 0) {
        if (replyLength > kMessageBufferBytes) replyLength = kMessageBufferBytes;
        if (!conn->Write(reply.data(), replyLength)) break;
      }
    }
    if (!conn->Close()) ZL_LOG_CLOSE_FAILED("ThreadPipeReceive");
  } catch (...) {
    ZL_LOG_EXCEPTION("ThreadPipeReceive");
  }
}

// The start-up report: made here, once the joining call has registered the name and let the
// bus lock go (it holds the lock from before this thread starts until it returns, so taking
// the lock waits for exactly that). No lock is held while the host's callback runs, so it may
// count the participants, notify, or hand the report to another thread that does.
void ReportServerUp() {
  { Mutex registered; }
  ReportInitDone(true);
  platform::CancelCallerTimers();  // the failure report is no longer due
}

void ThreadPipeServer(std::shared_ptr<platform::BusListener> listener) {
  try {
    ReportServerUp();
    for (;;) {
      std::unique_ptr<platform::BusConnection> conn;
      platform::AcceptResult r = listener->Accept(BusStop(), &conn);
      if (r == platform::AcceptResult::kStopped) return;
      if (r == platform::AcceptResult::kRefusedPeer) continue;
      if (r != platform::AcceptResult::kConnected) {
        if (BusStop().Sleep(100)) return;
        continue;
      }
      std::shared_ptr<platform::BusConnection> shared(conn.release());
      bool started = StartBusThread([shared]() { ThreadPipeReceive(shared); });
      if (!started) {
        if (!shared->Close()) ZL_LOG_CLOSE_FAILED("ThreadPipeServer");
        ZL_LOG_ERROR("ThreadPipeServer", 48);
        return;
      }
    }
  } catch (...) {
    ZL_LOG_EXCEPTION("ThreadPipeServer");
  }
}

}  // namespace

SendJob::~SendJob() {
  if (!text.empty()) crypto::WipeBytes(&text[0], text.size() * sizeof(char16_t));
}

bool SendJob::add(const std::u16string& name) {
  if (recipientCount >= kMaxClients) return false;
  recipients.push_back(name.substr(0, kNameChars - 1));
  ++recipientCount;
  return true;
}

int32_t SendNamedPipeMsg(const std::u16string& name, const std::u16string& text) {
  try {
    std::unique_ptr<platform::BusConnection> conn;
    platform::ConnectResult r;
    {
      Impersonation imp;
      r = platform::ConnectEndpoint(name, kBusyWaitMs, BusStop(), &conn);
    }
    if (r == platform::ConnectResult::kModeFailed) {
      ZL_LOG_ERROR("SendNamedPipeMsg", 19);
      return 19;
    }
    if (r != platform::ConnectResult::kConnected) {
      ZL_LOG_ERROR("SendNamedPipeMsg", 18);
      return 18;
    }
    std::vector<char16_t> wire(text.begin(), text.end());
    wire.push_back(0);
    bool ok = conn->Write(wire.data(), wire.size() * sizeof(char16_t));
    conn->Close();
    if (!ok) {
      ZL_LOG_ERROR("SendNamedPipeMsg", 20);
      return 20;
    }
    return 0;
  } catch (...) {
    ZL_LOG_EXCEPTION("SendNamedPipeMsg");
    return 999;
  }
}

bool StartSendThread(std::unique_ptr<SendJob> job) {
  std::shared_ptr<SendJob> owned(job.release());
  return StartBusThread([owned]() {
    try {
      ZL_LOG_INFO("SendMsgAsync", "START");
      if (owned->delayMs > 0 && BusStop().Sleep(static_cast<uint32_t>(owned->delayMs))) return;
      for (const std::u16string& name : owned->recipients) {
        if (BusStop().IsSet()) return;
        SendNamedPipeMsg(name, owned->text);
      }
      ZL_LOG_INFO("SendMsgAsync", "END");
    } catch (...) {
      ZL_LOG_EXCEPTION("SendMsgAsync");
    }
  });
}

ServerStart StartPipeServer(const std::u16string& ownName) {
  std::shared_ptr<platform::BusListener> listener;
  {
    Impersonation imp;
    listener = platform::ListenEndpoint(ownName);
  }
  if (!listener) {
    ZL_LOG_ERROR("ThreadPipeServer", 47);
    return ServerStart::kNoEndpoint;
  }
  if (!StartBusThread([listener]() { ThreadPipeServer(listener); })) return ServerStart::kNoThread;
  return ServerStart::kOk;
}

}  // namespace zl::bus
