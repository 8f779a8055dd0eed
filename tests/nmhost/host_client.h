// A test's end of the native-messaging pipe: starts zlhost as a browser would and speaks its
// framing (4-byte native-order length, then UTF-8 JSON) in both directions.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "json.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace zl::test {

constexpr int kHostWait = 60000;  // a bound for a broken host, not a speed requirement
inline const std::string kFirefoxId = "zlxpcom@zephlock.org";
inline const std::string kChromiumId = "nbmmnckilajnkmbhalmeelpfelkmekje";

inline std::string Frame(const std::string& body) {
  uint32_t n = static_cast<uint32_t>(body.size());
  std::string out(4, '\0');
  std::memcpy(&out[0], &n, 4);
  return out + body;
}

inline std::string Quote(const std::string& s) {
  std::string out;
  zlhost::AppendJsonString(&out, s);
  return out;
}

// A Firefox-style manifest in |dir| for the host |name| that lists |ids| and names |program|.
std::string WriteFirefoxManifest(const TempDir& dir, const std::string& program, const std::vector<std::string>& ids,
                                 const std::string& name = "org.zephlock.zlxpcom");

class HostClient {
 public:
  // Starts |program| (default: the built zlhost) with |args|.
  bool Start(const std::vector<std::string>& args, const std::string& program = "");
  // Starts the built zlhost as Firefox would, with a manifest in |dir| listing the fixed id.
  bool StartAsFirefox(const TempDir& dir);

  bool SendRaw(const std::string& bytes) { return child_.WriteBytes(bytes); }
  bool Send(const std::string& json) { return child_.WriteBytes(Frame(json)); }
  // Reads one whole message; false when the host's output ended or nothing came in time.
  bool Receive(zlhost::Json* message, uint32_t* length = nullptr);
  // Sends {"id":id,"call":call,"args":argsJson} and returns the reply with that id; bus events
  // and other replies that arrive first are kept in |others|.
  zlhost::Json Call(int id, const std::string& call, const std::string& argsJson);
  // The next unsolicited event (one that arrived during a Call first); false when none came.
  bool ReceiveEvent(zlhost::Json* event);
  // The result of a call that must succeed.
  zlhost::Json Result(int id, const std::string& call, const std::string& argsJson);
  // The error code of a reply ("" when it has none).
  static std::string ErrorCode(const zlhost::Json& reply);

  // Closes the host's input and waits for its exit code (-1 when it did not end in time).
  int Finish() { return child_.Wait(kHostWait); }
  bool OutputEnded() { return child_.RawDrained(); }
  ChildProcess& child() { return child_; }
  std::vector<zlhost::Json> others;

 private:
  ChildProcess child_;
};

}  // namespace zl::test
