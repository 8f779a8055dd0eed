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
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zl::platform {

struct SharedMapping {
  void* handle = nullptr;  // the OS object (HANDLE, or the descriptor + 1 on Linux)
  void* view = nullptr;    // read/write view of the whole object
  size_t size = 0;
};

enum class MappingResult { kOk, kCreateFailed, kSecurityFailed, kViewFailed };

// Creates (or opens an existing) mapping of |size| bytes. *existed tells which. |grantUser|:
// for a "Global\" table made by the service, the session whose user may open it (-1: only the
// creator). The view is mapped read/write.
MappingResult CreateSharedMapping(const std::u16string& name, size_t size, int64_t grantSession, bool* existed,
                                  SharedMapping* out);
// Opens an existing mapping read/write; false when there is none or it is not ours to use.
bool OpenSharedMapping(const std::u16string& name, size_t size, SharedMapping* out);
// Unmaps and closes; false when closing the handle failed.
bool CloseSharedMapping(SharedMapping* m);

}  // namespace zl::platform
