// Requests and replies: {"id": ID, "call": NAME, "args": [...]} in, {"id": ID, "result": R} or
// {"id": ID, "error": {"code": C, "message": M}} out.
#pragma once

#include <string>
#include <string_view>

#include "json.h"

namespace zlhost {

// Stable error codes of the protocol (the README lists them).
namespace err {
inline constexpr const char* kBadUtf8 = "bad_utf8";
inline constexpr const char* kBadJson = "bad_json";
inline constexpr const char* kBadRequest = "bad_request";
inline constexpr const char* kUnknownCall = "unknown_call";
inline constexpr const char* kBadArgs = "bad_args";
inline constexpr const char* kTooLarge = "request_too_large";
inline constexpr const char* kReplyTooLarge = "reply_too_large";
inline constexpr const char* kResultNotUtf8 = "result_not_utf8";
inline constexpr const char* kBusy = "busy";
inline constexpr const char* kNotServed = "not_served";
inline constexpr const char* kForbidden = "forbidden";
}  // namespace err

struct ProtocolError {
  const char* code = nullptr;
  std::string message;  // never holds an argument or a result
};

struct Request {
  Json doc;
  std::string id = "null";  // the id as JSON text, "null" when the request had no usable one
  std::string call;
  const Json* args = nullptr;  // an array inside doc (an empty one when "args" was left out)
};

// Parses |bytes| into |req|. On failure fills |error| and still sets req->id when the request
// carried a usable id (an integer or a string of up to 256 bytes).
bool ParseRequest(std::string_view bytes, Request* req, ProtocolError* error);

// {"id":ID,"result":RESULT}
std::string ResultReply(const std::string& id, const Json& result);
// The error reply that stands in for a reply longer than kMaxReplyBytes.
std::string ReplyTooLarge(const std::string& id);
// {"id":ID,"error":{"code":CODE,"message":MESSAGE}}
std::string ErrorReply(const std::string& id, const ProtocolError& error);

}  // namespace zlhost
