// The request table: every zl_* export the add-on's script calls, by its exported name, with
// its argument and result types, and the host's own calls (batch, bus, host).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "request.h"

namespace zlhost {

enum class ArgType { kString, kInt };  // kString takes a JSON string or null (NULL)
enum class ResultType { kString, kBool, kInt, kVoid };

struct CallOutcome {
  bool ok = true;
  Json result;          // when ok
  ProtocolError error;  // when not
};

// The outcome of a call refused with |error|.
inline CallOutcome Failed(ProtocolError error) {
  CallOutcome o;
  o.ok = false;
  o.error = std::move(error);
  return o;
}

struct CallInfo {
  std::string name;
  std::vector<ArgType> args;
  ResultType result;
  // Calls that wait on a person (a fingerprint, a dialog, a smart card's PIN pad, the Wi-Fi
  // tool) or take long: served on a worker thread so other requests are answered meanwhile.
  bool worker;
  // Converted arguments in, the export's result (its own failure values included) out.
  std::function<CallOutcome(const std::vector<const Json*>& args)> invoke;
};

// The zl_* exports served, in header order.
const std::vector<CallInfo>& ExportTable();
// The entry named |name|, or nullptr.
const CallInfo* FindExport(const std::string& name);

// Checks |args| against |info| (count, types, integers in range, no NUL inside a string).
bool CheckArgs(const CallInfo& info, const Json& args, ProtocolError* error);

// Most calls one batch may hold.
constexpr size_t kMaxBatchCalls = 100000;

// Names of the host's own calls.
inline constexpr const char* kBatchCall = "batch";
inline constexpr const char* kBusNotifyCall = "bus.notify";
inline constexpr const char* kHostMemoryCall = "host.memory";
inline constexpr const char* kHostInfoCall = "host.info";

// Checks a "batch" request's arguments: ["zl_name", [[args...], [args...], ...]] with an export
// that is not a worker call. Sets *info to that export.
bool CheckBatch(const Json& args, const CallInfo** info, ProtocolError* error);

// Runs a checked "batch" and appends its results, in order, as one JSON array to |out| as they
// come (not kept as 10,000 values first); |out| grows only through ReserveWiped. On a failing
// call, fills |error|, wipes |out| and returns false.
bool RunBatch(const CallInfo& info, const Json& args, std::string* out, ProtocolError* error);

// Runs an export's call whose arguments passed CheckArgs.
CallOutcome RunExport(const CallInfo& info, const Json& args);

}  // namespace zlhost
