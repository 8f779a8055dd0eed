// Delivery of bus messages to script through a blocking queue (used when UsingCtypes is set).
#pragma once

namespace zl::host {

// Blocks until a message for script is queued, then returns it as a malloc'd C string the
// caller frees with zl_free. Returns null when the handle was closed or the queue never started.
char* NextScriptMessage();

// Wakes every blocked reader; they return null.
void CloseScriptMessageHandle();

}  // namespace zl::host
