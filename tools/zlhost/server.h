// The host's service loop: reads framed requests, answers inline or on worker threads, relays
// the bus, and writes every message whole under one lock.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "bus_relay.h"
#include "calls.h"
#include "request.h"

namespace zlhost {

// Most worker calls waiting at once; a further one is answered "busy".
constexpr int kMaxWorkers = 16;

class Server {
 public:
  Server();
  // Serves standard input until it ends. Returns the exit code (0).
  int Run();
  // Answers one request message (wiping it).
  void Handle(std::string& message);
  // Writes |json| as one message, or an error reply for |id| when it is too long.
  void Send(std::string& json, const std::string& id);

 private:
  void Dispatch(Request& req);
  // The calls the host answers itself; false when |req| is not one of them.
  bool OwnCall(Request& req, CallOutcome* o);
  void Answer(const std::string& id, CallOutcome& o);
  // Runs a checked batch and writes its reply (or its error).
  void AnswerBatch(const std::string& id, const CallInfo& info, Request& req);
  std::string batchFrame_;  // the batch reply's frame, kept across requests (main thread only)
  std::mutex writeLock_;  // one message at a time on standard output
  std::atomic<int> workers_{0};
  BusRelay relay_;
};

// The reply to a caller the manifests do not list, sent once before the host exits.
std::string ForbiddenReply();

}  // namespace zlhost
