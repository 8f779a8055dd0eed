// Delivery of bus messages to script through a blocking queue (the mode script selects with
// zl_setusingctypes). Producers are the bus threads; the consumer is the script worker that
// calls zl_get_javascript_message. Messages are UTF-8 texts.
#pragma once

#include <string>

namespace zl::host {

// Creates the wake event if it does not exist yet (the component's pipe-server start does this
// when queue mode is selected).
void CreateScriptMessageEvent();

// True while a wake event exists (from its creation until CloseScriptMessageHandle).
bool ScriptMessageEventExists();

// Appends |message| to the queue and signals the wake event, if there is one.
void PushScriptMessage(const std::string& message);

// Returns the oldest queued message as a malloc'd C string (cut at its first NUL) that the caller
// frees with zl_free. With the queue empty: returns null at once when there is no wake event,
// otherwise waits for a signal and returns null if the queue is still empty after it.
char* NextScriptMessage();

// Clears the wake event and signals it, so that a waiting reader wakes and returns null. From then
// on readers never wait; messages still queued are handed out while there are any.
void CloseScriptMessageHandle();

}  // namespace zl::host
