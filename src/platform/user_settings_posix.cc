/*
 * Looks one value up in the settings file, which is read afresh on each call. The folder and file
 * are checked first, then the whole text is loaded and walked line by line while the current
 * section is remembered. The first line that matches both section and name decides the result.
 */
#include "platform/user_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "text/utf.h"

namespace zl::platform {
namespace {

constexpr size_t kMaxFileBytes = 64 * 1024;

// A relative XDG_CONFIG_HOME is passed over in favour of HOME; with no absolute path in either the
// result is empty, which ends the lookup.
std::string SettingsFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/Zephlock";
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return {};
  return std::string(home) + "/.config/Zephlock";
}

// Owned by us and not writable by anybody else; never through a link.
bool Trusted(const struct stat& st) { return st.st_uid == geteuid() && (st.st_mode & 0022) == 0; }

bool ReadSettingsFile(std::string* text) {
  std::string folder = SettingsFolder();
  if (folder.empty()) return false;
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !Trusted(st)) return false;
  int fd = open((folder + "/settings.ini").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // Checked through the open descriptor, so the file examined is the file read even if the name is
  // replaced in between.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && Trusted(st) &&
            static_cast<size_t>(st.st_size) <= kMaxFileBytes;
  if (ok) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && text->size() <= kMaxFileBytes) text->append(buf, static_cast<size_t>(n));
    // Only a clean end of file leaves n at 0: a read error gives -1, and a file that grew past the
    // limit stops the loop with n above 0.
    ok = n == 0;
  }
  close(fd);
  return ok;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

bool ReadUserSetting(const std::u16string& keyPath, const std::u16string& name, SettingsAccess access,
                     size_t maxBytes, std::u16string* stored) {
  std::string text;
  if (!ReadSettingsFile(&text)) return false;
  // Every access kind is satisfied by a file the user owns and may write; a read-only file
  // counts as missing for the kinds that include writing, as a read-only key does.
  if (access != SettingsAccess::kRead) {
    std::string folder = SettingsFolder();
    if (::access((folder + "/settings.ini").c_str(), W_OK) != 0) return false;
  }
  const std::string wantSection = text::Utf16ToUtf8(keyPath);
  const std::string wantName = text::Utf16ToUtf8(name);
  std::string section;
  size_t pos = 0;
  // A last line without a newline sets |pos| to size + 1, which ends the loop.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    // A lone "[" fails this test, so the line has at least two characters and size() - 2 cannot
    // wrap.
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    size_t eq = line.find('=');
    // Split at the first '=', so the value may contain more of them. Names compare exactly,
    // including case.
    if (eq == std::string::npos || section != wantSection || Trim(line.substr(0, eq)) != wantName) continue;
    std::u16string value = text::Utf8ToUtf16(Trim(line.substr(eq + 1)));
    value.push_back(u'\0');  // stored with its terminator, as registry text is
    // The terminator counts: "/opt" is 5 units and needs 10 bytes.
    if (value.size() * sizeof(char16_t) > maxBytes) return false;
    *stored = value;
    return true;
  }
  return false;
}

}  // namespace zl::platform
