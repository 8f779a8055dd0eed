// What the bus's actions mean: the checks and shared-state changes of a notification before it
// goes out, who receives it, the echo guards, and what the receiving side hands to the host.
#pragma once

#include <cstdint>
#include <string>

#include "zlxpcom.h"

namespace zl::bus {

int32_t NotifyImpl(const zl_wchar* action, ASONotifyData* values);
int32_t NotifyClientImpl(const zl_wchar* target, const zl_wchar* message);

// Handles one received message; false ends the connection. |raw| ends at its first zero unit or
// after |bytes| / 2 units.
bool ProcessMsg(const char16_t* raw, uint32_t bytes, void* reply, uint32_t* replyLength);

// Start-up report of ASOInitializeWithCallback: reaches the start-up callback once per process.
void ReportInitDone(bool succeeded);

// Opens or creates the client's table (under the Mutex).
void OpenSharedData();

}  // namespace zl::bus
