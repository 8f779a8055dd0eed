/*
 * Turns framed JSON requests from standard input into framed replies on standard output. Run reads
 * one message at a time and hands it to Handle, which parses it for Dispatch; there it becomes a
 * host call, a batch or an export, run inline or on a detached thread. Replies leave through Send,
 * except a finished batch, which AnswerBatch writes itself. Both paths take writeLock_, because
 * worker threads write as well as the reading thread. Request and reply text is wiped once it has
 * been used.
 */
#include "server.h"

#include <cstring>
#include <memory>
#include <thread>

#include "calls.h"
#include "framing.h"
#include "host_os.h"
#include "registration.h"
#include "zlxpcom.h"

namespace zlhost {

namespace {

void Fail(Server* server, const std::string& id, const char* code, const std::string& message) {
  std::string reply = ErrorReply(id, ProtocolError{code, message});
  server->Send(reply, id);
}

// Kept as decimal text, so a long long keeps all its digits instead of being rounded through a
// double.
Json Number(long long n) {
  Json v;
  v.type = Json::Type::Number;
  v.text = std::to_string(n);
  return v;
}

Json Bool(bool b) {
  Json v;
  v.type = Json::Type::Bool;
  v.boolean = b;
  return v;
}

}  // namespace

// The id is raw JSON text, so "null" here yields a JSON null. The result has no length prefix yet;
// the caller must frame it.
std::string ForbiddenReply() {
  return ErrorReply("null", ProtocolError{err::kForbidden, "this extension is not listed in the host's manifests"});
}

// A bus message answers no request, so an oversized one is refused under the id null. relay_ is
// declared last in the class, so writeLock_ exists before the callback does and outlives relay_.
Server::Server() : relay_([this](std::string& json) { Send(json, "null"); }) {}

void Server::Send(std::string& json, const std::string& id) {
  std::string frame;
  if (!EncodeFrame(json, &frame)) {
    // Never cut: the whole result is refused instead.
    std::string refusal = ReplyTooLarge(id);
    EncodeFrame(refusal, &frame);
  }
  // Wiped before waiting for the lock, so the text does not linger while another thread is
  // writing.
  Wipe(&json);
  {
    std::lock_guard<std::mutex> g(writeLock_);
    os::WriteStdout(frame.data(), frame.size());
  }
  Wipe(&frame);
}

void Server::Handle(std::string& message) {
  Request req;
  ProtocolError error;
  if (!ParseRequest(message, &req, &error)) {
    Wipe(&message);
    Wipe(&req.doc);
    std::string reply = ErrorReply(req.id, error);
    Send(reply, req.id);
    return;
  }
  Wipe(&message);
  Dispatch(req);
}

// True means the name is the host's own, even if the arguments were bad; that failure is then in
// *o. False leaves *o untouched and lets Dispatch look further.
bool Server::OwnCall(Request& req, CallOutcome* o) {
  const std::string& call = req.call;
  const auto& args = req.args->items;
  auto noArgs = [&](const char* name) {
    if (args.empty()) return true;
    *o = Failed(ProtocolError{err::kBadArgs, std::string(name) + " takes 0 arguments"});
    return false;
  };
  if (call == "zl_setusingctypes") {
    // The host always takes bus messages from the queue; nothing to switch.
    if (noArgs("zl_setusingctypes")) o->result = Json();
  } else if (call == "zl_StartNamedPipeServer") {
    if (noArgs("zl_StartNamedPipeServer")) o->result = Bool(relay_.Start());
  } else if (call == "zl_get_javascript_message" || call == "zl_close_javascript_message_handle") {
    *o = Failed(ProtocolError{err::kNotServed, "bus messages arrive as {\"event\":\"bus\"} messages"});
  } else if (call == kBusNotifyCall) {
    // The size test comes first so that args[0] exists. An embedded NUL is refused because the
    // text is passed on as a C string, which would end there.
    if (args.size() != 1 || args[0].type != Json::Type::String || args[0].text.find('\0') != std::string::npos)
      *o = Failed(ProtocolError{err::kBadArgs, "bus.notify takes one message text"});
    else
      o->result = Bool(zl_SendNamedPipeMessageToAll(args[0].text.c_str()));
  } else if (call == kHostMemoryCall) {
    if (noArgs(kHostMemoryCall)) o->result = Number(os::PrivateMemoryBytes());
  } else if (call == kHostInfoCall) {
    if (noArgs(kHostInfoCall)) {
      o->result.type = Json::Type::Object;
      Json name;
      name.type = Json::Type::String;
      name.text = kHostName;
      o->result.members.emplace_back("name", name);
      o->result.members.emplace_back("maxRequestBytes", Number(kMaxRequestBytes));
      o->result.members.emplace_back("maxReplyBytes", Number(kMaxReplyBytes));
      o->result.members.emplace_back("maxBatchCalls", Number(kMaxBatchCalls));
    }
  } else {
    return false;
  }
  return true;
}

void Server::Answer(const std::string& id, CallOutcome& o) {
  std::string reply = o.ok ? ResultReply(id, o.result) : ErrorReply(id, o.error);
  Wipe(&o.result);
  Send(reply, id);
}

void Server::AnswerBatch(const std::string& id, const CallInfo& info, Request& req) {
  // The frame is written in place, length first, in a buffer kept across requests: no copy of
  // the results and no fresh pages per batch. It is wiped after each write.
  std::string& frame = batchFrame_;
  // Four placeholder bytes hold room for the length, which is known only once the batch has run.
  frame.assign(4, '\0');
  frame += "{\"id\":";
  frame += id;
  frame += ",\"result\":";
  ProtocolError error;
  bool ok = RunBatch(info, *req.args, &frame, &error);
  Wipe(&req.doc);
  struct Release {  // a batch that passed the reply limit leaves no oversized buffer behind
    std::string& s;
    // Runs on every return below. Swapping with an empty string gives the memory back, which
    // clear() need not do.
    ~Release() {
      if (s.capacity() > 2 * kMaxReplyBytes) std::string().swap(s);
    }
  } release{frame};
  if (!ok) {
    std::string reply = ErrorReply(id, error);
    Send(reply, id);
    return;
  }
  ReserveWiped(&frame, 1);
  frame += '}';
  if (frame.size() - 4 > kMaxReplyBytes) {
    Wipe(&frame);  // never cut: the whole result is refused instead
    std::string refusal = ReplyTooLarge(id);
    Send(refusal, id);
    return;
  }
  // The prefix does not count itself: {"id":7,"result":[]} is 20 bytes, so the frame is 24 and the
  // length 20.
  uint32_t length = static_cast<uint32_t>(frame.size() - 4);
  std::memcpy(&frame[0], &length, sizeof length);  // native byte order
  {
    std::lock_guard<std::mutex> g(writeLock_);
    os::WriteStdout(frame.data(), frame.size());
  }
  Wipe(&frame);
}

void Server::Dispatch(Request& req) {
  const std::string id = req.id;
  CallOutcome o;
  ProtocolError error;
  const CallInfo* info = nullptr;
  // Tested first, so a host call wins over an export of the same name.
  if (OwnCall(req, &o)) {
    // answered below
  } else if (req.call == kBatchCall) {
    if (CheckBatch(*req.args, &info, &error)) {
      AnswerBatch(id, *info, req);
      return;
    }
    o = Failed(error);
  } else if (!(info = FindExport(req.call))) {
    o = Failed(ProtocolError{err::kUnknownCall, "no call of that name"});
  } else if (!CheckArgs(*info, *req.args, &error)) {
    o = Failed(error);
  } else if (!info->worker) {
    // Runs on the reading thread, so no further request is read until the export returns.
    o = RunExport(*info, *req.args);
  } else if (workers_.fetch_add(1) >= kMaxWorkers) {
    workers_.fetch_sub(1);
    o = Failed(ProtocolError{err::kBusy, "too many calls are waiting already"});
  } else {
    // The worker owns a copy of the arguments; its reply may overtake others or follow them,
    // the id ties it to its request.
    auto args = std::make_shared<Json>(*req.args);
    Wipe(&req.doc);
    std::thread([this, info, args, id] {
      CallOutcome r = RunExport(*info, *args);
      Wipe(args.get());
      Answer(id, r);
      // Released after the reply is written, so a worker still blocked on output counts towards
      // the limit.
      workers_.fetch_sub(1);
    }).detach();
    return;
  }
  Wipe(&req.doc);
  Answer(id, o);
}

int Server::Run() {
  FrameReader reader([](char* buf, size_t n) { return os::ReadStdin(buf, n); });
  std::string message;
  for (;;) {
    FrameReader::Result r = reader.Next(&message);
    if (r == FrameReader::Result::kMessage) {
      Handle(message);
    } else if (r == FrameReader::Result::kTooLarge) {
      // The request was never parsed, so its id is unknown and null stands in. The loop then
      // carries on with the next message.
      Fail(this, "null", err::kTooLarge,
           "requests are limited to " + std::to_string(kMaxRequestBytes) + " bytes; this one was read and dropped");
    } else {
      break;  // the browser closed the port, or died
    }
  }
  Wipe(&message);
  relay_.Stop();
  return 0;
}

}  // namespace zlhost
