#include "platform/private_file.h"

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <vector>

namespace zl::platform {
namespace {

std::wstring ToWide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

// "D:P(A;;FA;;;<user>)S:(ML;;NRNWNX;;;ME)": full access for the current user, nothing
// inherited, nobody else; and a medium mandatory label that refuses reading, writing and running
// to processes below medium integrity. The file lies in LocalLow, which low-integrity processes
// of the same user can write to: the user-only list alone would let them read the keys (they are
// that user), the label keeps them out. A process may give its objects its own integrity level or
// a lower one: a low-integrity caller cannot set this label and gets the file without it.
std::wstring UserOnlyDescriptor(bool label) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::wstring();
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buf(size ? size : 1);
  std::wstring sddl;
  if (size && GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
    wchar_t* sid = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid)) {
      sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
      if (label) sddl += L"S:(ML;;NRNWNX;;;ME)";
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return sddl;
}

// A new file at |path| with the descriptor above; CREATE_NEW refuses any name that exists,
// including a link planted there, and the reparse flag keeps a link from being followed.
HANDLE CreateNewPrivateFile(const std::wstring& path, bool label) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring sddl = UserOnlyDescriptor(label);
  if (sddl.empty() ||
      !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return INVALID_HANDLE_VALUE;
  }
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.lpSecurityDescriptor = sd;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  DWORD error = GetLastError();
  LocalFree(sd);
  SetLastError(error);
  return h;
}

}  // namespace

bool WritePrivateFile(const std::u16string& path, const std::string& bytes) {
  std::wstring p = ToWide(path);
  // A file or link already there goes first (deleting a link removes the link, not its target);
  // anything planted between the delete and the create makes the create fail.
  DeleteFileW(p.c_str());
  HANDLE h = CreateNewPrivateFile(p, true);
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PRIVILEGE_NOT_HELD) h = CreateNewPrivateFile(p, false);
  if (h == INVALID_HANDLE_VALUE) return false;
  size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD wrote = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
      ok = false;
      break;
    }
    done += wrote;
  }
  if (!CloseHandle(h)) ok = false;
  if (!ok) DeleteFileW(p.c_str());
  return ok;
}

std::u16string PrivateFileDescriptor() {
  std::wstring sddl = UserOnlyDescriptor(true);
  return std::u16string(sddl.begin(), sddl.end());
}

}  // namespace zl::platform
