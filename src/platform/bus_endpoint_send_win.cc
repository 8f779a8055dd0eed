#include "platform/bus_endpoint.h"

namespace zl::platform {

// Opening a pipe and writing to it can wait for the reader: every send goes to a sender thread.
bool SendsNeverBlock() { return false; }

}  // namespace zl::platform
