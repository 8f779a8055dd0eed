/*
 * Discards messages unshown and reports the current folder as UTF-16 cut to 1023 units, or empty
 * when getcwd fails.
 */
#include "platform/message_box.h"

#include <unistd.h>

#include "text/utf.h"

namespace zl::platform {

void ShowBlockingMessage(const std::u16string&) {}

std::u16string CurrentFolder() {
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return std::u16string();
  std::u16string folder = text::Utf8ToUtf16(buf);
  if (folder.size() > 1023) folder.resize(1023);
  return folder;
}

}  // namespace zl::platform
