// Who and where the calling process is, as the sign-on bus needs it.
//
// Windows: the console session (WTSGetActiveConsoleSessionId), the process's session
// (ProcessIdToSessionId), the local system account ("SYSTEM") and impersonation of the user of
// the console's shell.
// Linux:
//  - the console session is the active session of seat0 as systemd-logind publishes it
//    (/run/systemd/seats/seat0, ACTIVE=<number>); none (0xFFFFFFFF) without logind or seat;
//  - a process's session is its audit login session (/proc/self/sessionid); a process started
//    outside any login (a system daemon, sessionid unset) is in session 0, as services are;
//  - the system user is uid 0;
//  - impersonating the console user means that objects the service makes for that user are
//    handed to the user (the table's owner becomes the session's user); no thread credentials
//    change, so RevertImpersonation has nothing to undo.
#pragma once

#include <cstdint>
#include <string>

namespace zl::platform {

constexpr uint32_t kNoSession = 0xFFFFFFFFu;

uint32_t ConsoleSessionId();
// The calling process's session; false when it cannot be read.
bool ProcessSessionId(uint32_t* session);
// Whether a process of session |own| (|ownKnown| false: it could not be read) works with the
// service's objects of the console session |console|: only from that very session. A process of
// another session (a user switched away, or a remote one) keeps to its own session's objects,
// so the console user's table never reaches another user.
bool JoinsConsoleSession(bool ownKnown, uint32_t own, uint32_t console);
// JoinsConsoleSession for the calling process and the console session now.
bool InConsoleSession();
// Whether the calling thread runs as the local system account.
bool IsSystemUser();
// The user id that owns |session| (Linux uid; -1 when unknown). Windows answers -1.
int64_t SessionUser(uint32_t session);

// Impersonates the console's user on the calling thread (Windows). *flag becomes 1 when it did.
bool ImpersonateConsoleUser(int* flag);
void RevertImpersonation();

uint32_t CurrentProcessId();
uint32_t CurrentThreadId();
// Windows XP (NT 5.1); always false on Linux.
bool IsWindowsXP();

// Test-only stand-ins, set from unit-test programs that link the library's objects directly;
// the shipped library never calls these and does not export them.
namespace testing {
// 1: this process stands in for the system user (IsSystemUser() true, ProcessSessionId() 0,
// and SessionUser() answers the process's own user); 0: it is not the system user whatever it
// runs as; -1: no override.
void OverrideSystemUser(int mode);
// ConsoleSessionId() answers |session| (a value above 0xFFFFFFFF removes the override).
void OverrideConsoleSession(uint64_t session);
// ProcessSessionId() answers |session| (a value above 0xFFFFFFFF removes the override); the
// system-user stand-in still answers 0.
void OverrideProcessSession(uint64_t session);
// SessionUser() answers |uid| for every session (-1 removes the override): the user a service
// serves, where no login manager says who is logged on.
void OverrideSessionUser(int64_t uid);
// Internal: the system-user override (-1 when none).
int SystemUserOverride();
// Internal: the session-user override (-1 when none).
int64_t SessionUserOverride();
}  // namespace testing

// What the system itself answers, without the stand-ins (session_identity_<os>.cc).
namespace os {
uint32_t ConsoleSessionId();
bool ProcessSessionId(uint32_t* session);
bool IsSystemUser();
}  // namespace os

}  // namespace zl::platform
