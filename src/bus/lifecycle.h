// Joining and leaving the bus, and the small exports around it.
#pragma once

#include <cstdint>

#include "zlxpcom.h"

namespace zl::bus {

void SetupGlobals(const zl_wchar* mutexName, const zl_wchar* dataName);
int32_t ServiceInitialize(ASOClientCallback callback, uint8_t partner);
int32_t ServiceUninitialize();
int32_t Initialize(const zl_wchar* name, ASOClientCallback callback, uint8_t partner);
int32_t InitializeWithCallback(const zl_wchar* name, ASOClientCallback callback, uint8_t partner,
                               ASOStartupCallback startup);
int32_t Uninitialize();
int32_t NumClients();
int32_t GetInfo(zl_wchar* userName, zl_wchar* password);
int32_t SetNotifyCallback(ASONotifyCallbackFn callback);
void SetProcessMsgCallback(ASOProcessMsgCallback callback);
int32_t NotifySimple(const zl_wchar* action, const zl_wchar* const values[10]);

// The service (with the bus lock held): hands its table of each session (|all|; otherwise only
// the console session's) and the bus lock to the user logged on there now. A table that passes
// to another user is cleared first. False when a grant could not be made.
bool GrantSessionTables(bool all);

}  // namespace zl::bus
