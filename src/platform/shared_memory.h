// Named shared memory for the bus's tables.
//
// Names come in the bus's own Windows form: "Global\<name>" or "Local\<name>".
// Windows: paging-file mappings under exactly those names.
// Linux: one POSIX shared-memory object per table.
//   "Local\<name>"  -> "/zl-<uid>-L-<name>": private to the user (mode 0600, owner checked),
//                      the Linux counterpart of a logon session's own namespace.
//   "Global\<name>" -> "/zl-G-<name>": made by the system user (the service) for one session
//                      and handed to that session's user (fchown), mode 0600; a client opens it
//                      only when it owns it, so nobody else can plant or read a table.
// Characters outside [A-Za-z0-9._-] in a name are written as %XX so a name cannot leave its
// namespace.
//
// Lifetime: a Windows mapping goes with its last handle (also when a process dies), so a bus
// that starts again starts empty. POSIX objects outlive their processes, so Linux copies that:
// every process that has a table open holds a shared flock on its descriptor (the kernel drops
// it with the descriptor, also when the process is killed). A closer that can turn its hold into
// an exclusive one without waiting is the last user and unlinks the object; an opener that finds
// an existing object nobody holds (its last user died) unlinks it and creates a fresh one; an
// opener that finds its object unlinked between open and hold opens again. The protocol needs
// no other lock: the bus's mutex is per user, and the service's tables are shared across users.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zl::platform {

struct SharedMapping {
  void* handle = nullptr;  // the OS object (HANDLE, or the descriptor + 1 on Linux)
  void* view = nullptr;    // read/write view of the whole object
  size_t size = 0;
  std::u16string name;  // the name it was opened under (Linux: the last closer unlinks it)
};

enum class MappingResult { kOk, kCreateFailed, kSecurityFailed, kViewFailed };

// Creates (or opens an existing) mapping of |size| bytes. *existed tells which. |grantSession|:
// for a "Global\" table made by the service, the session whose user may open it, once
// GrantSessionTable has handed it over (Windows: until then only SYSTEM may; -1: a table of the
// creator's own). The view is mapped read/write.
MappingResult CreateSharedMapping(const std::u16string& name, size_t size, int64_t grantSession, bool* existed,
                                  SharedMapping* out);
// Hands the service's table of |session| (made as above) to the user logged on to that session
// now: besides the system nobody else may open it, and nobody at all while no user is logged on
// there. A table passing from one user to another is first taken from the earlier one, then
// |clear| runs (it drops what that user left in it), and only then is it given to the new one.
// Handles opened before keep working (as with any DACL change). False when it fails.
bool GrantSessionTable(SharedMapping* m, uint32_t session, const std::function<void()>& clear);
// Opens an existing mapping read/write; false when there is none or it is not ours to use.
bool OpenSharedMapping(const std::u16string& name, size_t size, SharedMapping* out);
// Unmaps and closes; the last closer removes the object. False when closing the handle failed.
bool CloseSharedMapping(SharedMapping* m);

}  // namespace zl::platform
