#include "host/script_queue.h"

namespace zl::host {

// The queue is filled by the component's bus bridge; until the bridge is started nothing is
// ever queued, so a reader gets null at once rather than blocking forever.
char* NextScriptMessage() { return nullptr; }

void CloseScriptMessageHandle() {}

}  // namespace zl::host
