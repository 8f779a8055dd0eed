#include "platform/bus_endpoint.h"

#include <cstdlib>
#include <cstring>

namespace zl::platform {

const char16_t kServiceName[] = u"ASOGLOBALSERVICE";

const std::u16string& BusNameSuffix() {
  static const std::u16string suffix = [] {
    const char* v = std::getenv("ZL_BUS_NAME_SUFFIX");
    std::u16string out;
    if (!v || std::strlen(v) > 32) return out;
    for (const char* p = v; *p; ++p) {
      char c = *p;
      bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      if (!ok) return std::u16string();
      out += static_cast<char16_t>(c);
    }
    return out;
  }();
  return suffix;
}

AcceptResult BusListener::NextReady(const StopSignal& stop, std::shared_ptr<BusConnection>* out) {
  std::unique_ptr<BusConnection> conn;
  AcceptResult r = Accept(stop, &conn);
  if (r == AcceptResult::kConnected) *out = std::move(conn);
  return r;
}

AcceptResult BusListener::NextReadyFor(const StopSignal& stop, std::shared_ptr<BusConnection>* out, uint32_t) {
  return NextReady(stop, out);
}

bool BusListener::Watch(const std::shared_ptr<BusConnection>&) { return false; }

}  // namespace zl::platform
