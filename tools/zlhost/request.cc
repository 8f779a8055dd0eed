#include "request.h"

namespace zlhost {

namespace {

const Json kEmptyArray = [] {
  Json a;
  a.type = Json::Type::Array;
  return a;
}();

bool UsableId(const Json& id) {
  if (id.type == Json::Type::String) return id.text.size() <= 256;
  if (id.type != Json::Type::Number) return false;
  // Integers only, and short enough to survive every peer's number type unchanged.
  const std::string& t = id.text;
  if (t.size() > 16) return false;
  for (size_t i = 0; i < t.size(); ++i)
    if (!(t[i] >= '0' && t[i] <= '9') && !(i == 0 && t[i] == '-')) return false;
  return true;
}

}  // namespace

bool ParseRequest(std::string_view bytes, Request* req, ProtocolError* error) {
  req->id = "null";
  req->call.clear();
  req->args = nullptr;
  // The parser checks the UTF-8 of every string, and any other byte past ASCII breaks the
  // grammar, so a parsed message is UTF-8: the separate check only names a failure.
  if (!ParseJson(bytes, &req->doc)) {
    if (!IsUtf8(bytes))
      *error = {err::kBadUtf8, "the message is not valid UTF-8"};
    else
      *error = {err::kBadJson, "the message is not one valid JSON value"};
    return false;
  }
  if (req->doc.type != Json::Type::Object) {
    *error = {err::kBadRequest, "a request is a JSON object"};
    return false;
  }
  const Json* id = req->doc.Find("id");
  if (id && UsableId(*id)) {
    req->id.clear();
    AppendJson(&req->id, *id);
  } else {
    *error = {err::kBadRequest, "a request needs an id: an integer or a string of up to 256 bytes"};
    return false;
  }
  const Json* call = req->doc.Find("call");
  if (!call || call->type != Json::Type::String) {
    *error = {err::kBadRequest, "\"call\" must be a string"};
    return false;
  }
  req->call = call->text;
  const Json* args = req->doc.Find("args");
  if (args && args->type != Json::Type::Array) {
    *error = {err::kBadRequest, "\"args\" must be an array"};
    return false;
  }
  req->args = args ? args : &kEmptyArray;
  return true;
}

std::string ResultReply(const std::string& id, const Json& result) {
  std::string out;
  // Room for a single value's escaped form at once: growing would free copies of a secret.
  out.reserve(id.size() + 6 * result.text.size() + 32);
  out += "{\"id\":";
  out += id;
  out += ",\"result\":";
  AppendJson(&out, result);
  out += '}';
  return out;
}

std::string ReplyTooLarge(const std::string& id) {
  return ErrorReply(id, ProtocolError{err::kReplyTooLarge, "the reply would exceed 1 MiB"});
}

std::string ErrorReply(const std::string& id, const ProtocolError& error) {
  std::string out = "{\"id\":";
  out += id;
  out += ",\"error\":{\"code\":";
  AppendJsonString(&out, error.code);
  out += ",\"message\":";
  AppendJsonString(&out, error.message);
  out += "}}";
  return out;
}

}  // namespace zlhost
