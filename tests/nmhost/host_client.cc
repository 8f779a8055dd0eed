/*
 * Plays the browser's side of a native-messaging conversation with a child process. Call sends a
 * request and reads frames through Receive until the matching reply comes, while ReceiveEvent
 * reads the same stream for events. Each sets aside in others what it was not looking for, and
 * ReceiveEvent searches there before it reads the pipe.
 */
#include "host_client.h"
#include <gtest/gtest.h>

#include <fstream>

#include "support/child_process.h"

namespace zl::test {

std::string WriteFirefoxManifest(const TempDir& dir, const std::string& program, const std::vector<std::string>& ids,
                                 const std::string& name) {
  std::string path = dir.Join("firefox-manifest.json");
  std::string text = "{\"name\":" + Quote(name) + ",\"description\":\"test\",\"path\":" + Quote(program) +
                     ",\"type\":\"stdio\",\"allowed_extensions\":[";
  for (size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + Quote(ids[i]);
  text += "]}";
  // The temporary stream closes at the end of this statement, so the manifest is fully written
  // before a host is started with its path.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

bool HostClient::Start(const std::vector<std::string>& args, const std::string& program) {
  return child_.StartRaw(program.empty() ? ProgramPath("zlhost") : program, args);
}

bool HostClient::StartAsFirefox(const TempDir& dir) {
  std::string manifest = WriteFirefoxManifest(dir, ProgramPath("zlhost"), {kFirefoxId});
  return Start({manifest, kFirefoxId});
}

bool HostClient::Receive(zlhost::Json* message, uint32_t* length) {
  std::string head, body;
  if (!child_.ReadBytes(4, &head, kHostWait)) return false;
  uint32_t n;
  std::memcpy(&n, head.data(), 4);
  // Set before the body is read, so the caller has the announced length even when the body is cut
  // short or is not JSON.
  if (length) *length = n;
  if (!child_.ReadBytes(n, &body, kHostWait)) return false;
  return zlhost::ParseJson(body, message);
}

zlhost::Json HostClient::Call(int id, const std::string& call, const std::string& argsJson) {
  std::string request = "{\"id\":" + std::to_string(id) + ",\"call\":" + Quote(call) + ",\"args\":" + argsJson + "}";
  zlhost::Json reply;
  if (!Send(request)) return reply;
  const std::string want = std::to_string(id);
  while (Receive(&reply)) {
    const zlhost::Json* got = reply.Find("id");
    // Ids are compared as written: 7 matches "7", but neither 7.0 nor the string "7".
    if (got && got->type == zlhost::Json::Type::Number && got->text == want) return reply;
    others.push_back(reply);
  }
  // A fresh value, so that a message already kept in others is not mistaken for the reply.
  return zlhost::Json();
}

zlhost::Json HostClient::Result(int id, const std::string& call, const std::string& argsJson) {
  zlhost::Json reply = Call(id, call, argsJson);
  const zlhost::Json* r = reply.Find("result");
  if (!r) {
    std::string text;
    zlhost::AppendJson(&text, reply);
    ADD_FAILURE() << call << " gave no result: " << text;
    return zlhost::Json();
  }
  return *r;
}

bool HostClient::ReceiveEvent(zlhost::Json* event) {
  // Oldest first, which keeps events in order of arrival.
  for (auto it = others.begin(); it != others.end(); ++it) {
    if (it->Find("event")) {
      *event = *it;
      others.erase(it);
      return true;
    }
  }
  while (Receive(event)) {
    if (event->Find("event")) return true;
    others.push_back(*event);
  }
  return false;
}

std::string HostClient::ErrorCode(const zlhost::Json& reply) {
  const zlhost::Json* e = reply.Find("error");
  const zlhost::Json* code = e ? e->Find("code") : nullptr;
  return code && code->type == zlhost::Json::Type::String ? code->text : "";
}

}  // namespace zl::test
