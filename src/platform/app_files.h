// Small whole files that one thread writes while another may read: the unlock files.
//
// A writer lets others write but not read the file while it is open; a reader lets others read
// but not write. So a read that meets an unfinished write fails to open (and a write that meets
// a read is not done), instead of seeing half a file.
// Windows: the share modes of CreateFileW. Linux: advisory flock() locks (exclusive for the
// writer, shared for the reader, never waiting); files are created with mode 0600 and never
// opened through a symbolic link.
#pragma once

#include <cstdint>
#include <string>

namespace zl::platform {

class FileWriter {
 public:
  FileWriter() = default;
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Opens |path| for writing, creating it or emptying an existing one. False when it cannot
  // be opened (a reader has it open, a folder is in the way, no access).
  bool Open(const std::u16string& path);
  // Writes all of |bytes| at the current position; false on any failure.
  bool Write(const std::string& bytes);
  void Close();

 private:
  intptr_t handle_ = -1;
};

// Reads the whole of |path| into |*bytes|. False when it cannot be opened (missing, a writer
// has it open, not a regular file) or reading failed.
bool ReadWholeFile(const std::u16string& path, std::string* bytes);

// Deletes the file |path|; false when nothing was deleted.
bool DeleteFileAt(const std::u16string& path);

}  // namespace zl::platform
