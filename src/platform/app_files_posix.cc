/*
 * Writes, reads and deletes whole files through POSIX descriptors. A writer holds an exclusive
 * flock from Open until Close or destruction, and ReadWholeFile holds a shared one while it loops,
 * so the two never overlap. Neither waits for its lock: a busy file makes the call fail at once.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/secure_wipe.h"
#include "platform/app_files.h"
#include "text/utf.h"

namespace zl::platform {

FileWriter::~FileWriter() { Close(); }

bool FileWriter::Open(const std::u16string& path) {
  Close();
  std::string p = text::Utf16ToUtf8(path);
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st;
  // Truncate only once the lock is ours: a reader holding its shared lock keeps its file whole.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) {
    close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

bool FileWriter::Write(const std::string& bytes) {
  if (handle_ < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(static_cast<int>(handle_), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // write may take fewer bytes than asked: of 10 bytes, a first result of 4 leaves 6 for the
    // next round.
    done += static_cast<size_t>(n);
  }
  return true;
}

void FileWriter::Close() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
}

bool ReadWholeFile(const std::u16string& path, std::string* bytes) {
  std::string p = text::Utf16ToUtf8(path);
  // O_NONBLOCK keeps open from hanging on a FIFO without a writer before fstat can reject it.
  int fd = open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flock(fd, LOCK_SH | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  base::SecureBytes collected;
  char buf[1024];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    collected.append(buf, static_cast<size_t>(n));
  }
  base::WipeBytes(buf, sizeof buf);
  close(fd);
  if (!ok) return false;
  // Assigned only after a complete read, so a failure leaves the caller's string as it was.
  bytes->assign(collected);
  return true;
}

bool DeleteFileAt(const std::u16string& path) { return unlink(text::Utf16ToUtf8(path).c_str()) == 0; }

}  // namespace zl::platform
