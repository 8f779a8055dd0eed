/*
 * Unlinks the old name, creates the file afresh and writes it in a loop; a failed write or close
 * unlinks it again.
 */
#include "platform/private_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/utf.h"

namespace zl::platform {

bool WritePrivateFile(const std::u16string& path, const std::string& bytes) {
  std::string p = text::Utf16ToUtf8(path);
  unlink(p.c_str());
  // O_EXCL fails the open if the name reappears after the unlink, so mode 0600 is given to a newly
  // made file.
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == bytes.size();
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(p.c_str());
  return ok;
}

std::u16string PrivateFileDescriptor() { return std::u16string(); }

}  // namespace zl::platform
