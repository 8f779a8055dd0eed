// The native-messaging host's request parser and argument checks over arbitrary message bytes
// (no call is made): a request either parses and its checks answer, or it gets an error reply;
// every reply the host would write is valid UTF-8 JSON carrying the request's id.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "calls.h"
#include "json.h"
#include "request.h"

namespace {

void ExpectJson(const std::string& text) {
  zlhost::Json back;
  if (!zlhost::IsUtf8(text) || !zlhost::ParseJson(text, &back) || back.type != zlhost::Json::Type::Object) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zlhost::Request req;
  zlhost::ProtocolError error;
  if (!zlhost::ParseRequest(bytes, &req, &error)) {
    if (!error.code) std::abort();
    ExpectJson(zlhost::ErrorReply(req.id, error));
    return 0;
  }
  // A parsed document writes back as JSON that parses to the same text again.
  std::string once, twice;
  zlhost::AppendJson(&once, req.doc);
  zlhost::Json again;
  if (!zlhost::ParseJson(once, &again)) std::abort();
  zlhost::AppendJson(&twice, again);
  if (once != twice) std::abort();

  const zlhost::CallInfo* info = nullptr;
  if (req.call == zlhost::kBatchCall) {
    if (!zlhost::CheckBatch(*req.args, &info, &error)) ExpectJson(zlhost::ErrorReply(req.id, error));
  } else if ((info = zlhost::FindExport(req.call)) != nullptr) {
    if (zlhost::CheckArgs(*info, *req.args, &error)) {
      if (req.args->items.size() != info->args.size()) std::abort();
    } else {
      ExpectJson(zlhost::ErrorReply(req.id, error));
    }
  }
  ExpectJson(zlhost::ResultReply(req.id, req.doc));
  zlhost::Wipe(&req.doc);
  return 0;
}
