#include "platform/bus_endpoint.h"

namespace zl::platform {

AcceptResult BusListener::NextReady(const StopSignal& stop, std::shared_ptr<BusConnection>* out) {
  std::unique_ptr<BusConnection> conn;
  AcceptResult r = Accept(stop, &conn);
  if (r == AcceptResult::kConnected) *out = std::move(conn);
  return r;
}

bool BusListener::Watch(const std::shared_ptr<BusConnection>&) { return false; }

}  // namespace zl::platform
