/*
 * Writes, reads and deletes files through Win32 handles. Share modes do the work of locks: a
 * writer admits only other writers and a reader only other readers, so a conflicting open fails at
 * once in CreateFileW. Open creates or empties the file, and successive Write calls continue from
 * there until Close.
 */
#include <windows.h>

#include "base/secure_wipe.h"
#include "platform/app_files.h"

namespace zl::platform {
namespace {

// Copying unit by unit keeps surrogate pairs intact, because wchar_t has 16 bits on Windows.
std::wstring ToWide(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace

FileWriter::~FileWriter() { Close(); }

bool FileWriter::Open(const std::u16string& path) {
  Close();
  HANDLE h = CreateFileW(ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

bool FileWriter::Write(const std::string& bytes) {
  if (handle_ == -1) return false;
  if (bytes.empty()) return true;
  DWORD written = 0;
  return WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr) &&
         written == bytes.size();
}

void FileWriter::Close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

bool ReadWholeFile(const std::u16string& path, std::string* bytes) {
  HANDLE h = CreateFileW(ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  base::SecureBytes collected;
  char buf[1024];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) collected.append(buf, n);
  base::WipeBytes(buf, sizeof buf);
  CloseHandle(h);
  bytes->assign(collected);
  return true;
}

// Neither open above shares delete access, so this fails while such a handle is open.
bool DeleteFileAt(const std::u16string& path) { return DeleteFileW(ToWide(path).c_str()) != 0; }

}  // namespace zl::platform
