#include "platform/shared_memory.h"

#include <windows.h>
#include <aclapi.h>

#include "platform/bus_security_win.h"

namespace zl::platform {

MappingResult CreateSharedMapping(const std::u16string& name, size_t size, int64_t grantSession, bool* existed,
                                  SharedMapping* out) {
  *out = SharedMapping();
  std::wstring w(name.begin(), name.end());
  SECURITY_ATTRIBUTES* sa = win::KeptAttributes(grantSession >= 0 ? win::Kept::kServiceTable : win::Kept::kBus);
  HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, sa, PAGE_READWRITE, 0, static_cast<DWORD>(size), w.c_str());
  if (!h) return MappingResult::kCreateFailed;
  *existed = GetLastError() == ERROR_ALREADY_EXISTS;
  out->handle = h;
  out->size = size;
  if (grantSession >= 0) {
    // A table that existed before keeps whatever DACL it had: set ours on it as well.
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!sa || !GetSecurityDescriptorDacl(sa->lpSecurityDescriptor, &present, &dacl, &defaulted) ||
        SetSecurityInfo(h, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, dacl, nullptr) != ERROR_SUCCESS)
      return MappingResult::kSecurityFailed;
  }
  out->view = MapViewOfFile(h, win::kTableAccess, 0, 0, size);
  if (!out->view) return MappingResult::kViewFailed;
  return MappingResult::kOk;
}

bool OpenSharedMapping(const std::u16string& name, size_t size, SharedMapping* out) {
  *out = SharedMapping();
  std::wstring w(name.begin(), name.end());
  // Read and write, nothing more: the service's tables grant interactive users exactly that,
  // and asking for more would make a client miss the service's table.
  HANDLE h = OpenFileMappingW(win::kTableAccess, FALSE, w.c_str());
  if (!h) return false;
  void* v = MapViewOfFile(h, win::kTableAccess, 0, 0, size);
  if (!v) {
    CloseHandle(h);
    return false;
  }
  out->handle = h;
  out->view = v;
  out->size = size;
  return true;
}

bool CloseSharedMapping(SharedMapping* m) {
  bool ok = true;
  if (m->view) UnmapViewOfFile(m->view);
  if (m->handle) ok = CloseHandle(static_cast<HANDLE>(m->handle)) != 0;
  *m = SharedMapping();
  return ok;
}

}  // namespace zl::platform
