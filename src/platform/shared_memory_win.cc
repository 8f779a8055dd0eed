#include "platform/shared_memory.h"

#include <windows.h>
#include <aclapi.h>

#include <string>
#include <vector>

#include "platform/bus_security_win.h"

namespace zl::platform {

namespace {

// Sets the DACL of |sec| on the object behind |h|.
bool SetDacl(HANDLE h, const win::Security& sec) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  return sec.descriptor() && GetSecurityDescriptorDacl(sec.descriptor(), &present, &dacl, &defaulted) &&
         SetSecurityInfo(h, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                         nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

}  // namespace

MappingResult CreateSharedMapping(const std::u16string& name, size_t size, int64_t grantSession, bool* existed,
                                  SharedMapping* out) {
  *out = SharedMapping();
  std::wstring w(name.begin(), name.end());
  // A service table is SYSTEM's alone until GrantSessionTable hands it to its session's user.
  win::Security table;
  SECURITY_ATTRIBUTES* sa = nullptr;
  if (grantSession >= 0)
    sa = win::SessionTableSecurity(&table, L"") ? table.attributes() : nullptr;
  else
    sa = win::KeptAttributes(win::Kept::kBus);
  if (!sa) return MappingResult::kSecurityFailed;
  HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, sa, PAGE_READWRITE, 0, static_cast<DWORD>(size), w.c_str());
  if (!h) return MappingResult::kCreateFailed;
  *existed = GetLastError() == ERROR_ALREADY_EXISTS;
  out->handle = h;
  out->size = size;
  // A table that existed before keeps whatever DACL it had: set ours on it as well.
  if (grantSession >= 0 && !SetDacl(h, table)) return MappingResult::kSecurityFailed;
  out->view = MapViewOfFile(h, win::kTableAccess, 0, 0, size);
  if (!out->view) return MappingResult::kViewFailed;
  return MappingResult::kOk;
}

bool GrantSessionTable(SharedMapping* m, uint32_t session, const std::function<void()>& clear) {
  HANDLE h = static_cast<HANDLE>(m->handle);
  if (!h) return false;
  std::vector<BYTE> sid;
  const std::wstring user = win::SessionUserSid(session, &sid) ? win::SidString(sid) : std::wstring();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(h, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd) !=
      ERROR_SUCCESS)
    return false;
  const std::wstring before = win::GrantedUser(dacl);
  LocalFree(sd);
  if (before == user) return true;
  if (!before.empty()) {
    // Taken from the earlier user before anything of theirs is cleared or anyone new gets in.
    win::Security none;
    if (!win::SessionTableSecurity(&none, L"") || !SetDacl(h, none)) return false;
    clear();
  }
  if (user.empty()) return true;
  win::Security granted;
  return win::SessionTableSecurity(&granted, user) && SetDacl(h, granted);
}

bool OpenSharedMapping(const std::u16string& name, size_t size, SharedMapping* out) {
  *out = SharedMapping();
  std::wstring w(name.begin(), name.end());
  // Read and write, nothing more: the service's tables grant their session's user exactly that,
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
