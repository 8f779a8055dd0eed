// A second process for the unlock tests: seals or opens a text as the same user, or reports the
// app data folder, and prints the result as one line "R:<text>".
//   unlock_child protect ENTROPY TEXT     (ENTROPY "-" for none)
//   unlock_child unprotect ENTROPY TEXT
//   unlock_child folder
#include <cstdio>
#include <cstring>
#include <string>

#include "text/utf.h"
#include "unlock/app_data.h"

int main(int argc, char** argv) {
  using namespace zl;
  if (argc == 2 && std::strcmp(argv[1], "folder") == 0) {
    std::u16string folder;
    bool ok = unlock::get_app_data_folder(&folder);
    std::printf("R:%d %s\n", ok ? 1 : 0, text::Utf16ToUtf8(folder).c_str());
    return 0;
  }
  if (argc != 4) return 2;
  std::string entropy = std::strcmp(argv[2], "-") == 0 ? "" : argv[2];
  std::u16string in = text::Utf8ToUtf16(argv[3]);
  std::u16string out;
  if (std::strcmp(argv[1], "protect") == 0) {
    out = unlock::protect_unlock_text(in, entropy);
  } else if (std::strcmp(argv[1], "unprotect") == 0) {
    out = unlock::unprotect_unlock_text(in, entropy);
  } else {
    return 2;
  }
  std::printf("R:%s\n", text::Utf16ToUtf8(out).c_str());
  std::fflush(stdout);
  return 0;
}
