// fpsolo: waits for the user's matching finger in its own process, for the library.
//   fpsolo.exe has_fingerprints   exit 1 when the user has enrolled fingers
//   fpsolo.exe store SEALED       SEALED: a default login sealed with the unlock entropy; exit 1
//                                 once a matching finger was read and the login is kept
//   fpsolo.exe verify TOKEN       TOKEN: 64 lower-case hex digits; exit 1 once a matching finger
//                                 was read and the hand-off file holds the stored login, sealed
//                                 with the unlock entropy followed by the token
// Any other outcome exits with 0. While it waits for the finger it shows the library's swipe
// dialog (the same resource): Cancel or closing it ends the wait, and so does its time limit.
#include <cwchar>
#include <string>

#include "text/utf.h"
#include "unlock/app_data.h"
#include "unlock/swipe_dialog.h"
#include "unlock/winbio.h"

namespace {

using namespace zl;

bool IsToken(const std::u16string& t) {
  if (t.size() != 64) return false;
  for (char16_t c : t) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return true;
}

// Waits for the finger behind the swipe dialog, with the resource's own texts.
std::string WaitForFinger(bool store, const std::u16string& sealed) {
  unlock::CValidity dialog(nullptr, nullptr, nullptr);
  unlock::clear_swipe_dialog_closed();
  return std::string(unlock::winbio_run_with_dialog(dialog, store, sealed, unlock::kToolFingerLimitMs));
}

int Store(const std::u16string& sealed) {
  // Only a login this user sealed with the unlock entropy is kept.
  if (sealed.empty() || unlock::unprotect_unlock_text(sealed, unlock::UNLOCK_ENTROPY).empty()) return 0;
  if (!unlock::winbio_load()) return 0;
  std::string released = WaitForFinger(true, sealed);
  unlock::winbio_close_session();
  return !released.empty() && released == text::Utf16ToUtf8(sealed) ? 1 : 0;
}

int Verify(const std::u16string& token) {
  if (!IsToken(token) || !unlock::winbio_load()) return 0;
  std::string released = WaitForFinger(false, u"");
  unlock::winbio_close_session();
  if (released.empty()) return 0;
  std::u16string login = unlock::unprotect_unlock_text(text::Utf8ToUtf16(released), unlock::UNLOCK_ENTROPY);
  if (login.empty()) return 0;
  std::u16string handoff = unlock::protect_unlock_text(login, unlock::UNLOCK_ENTROPY + text::Utf16ToUtf8(token));
  return !handoff.empty() && unlock::store_app_file(unlock::HANDOFF_FILE, handoff) ? 1 : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 0;
  std::u16string command(argv[1], argv[1] + std::wcslen(argv[1]));
  std::u16string argument = argc >= 3 ? std::u16string(argv[2], argv[2] + std::wcslen(argv[2])) : u"";
  if (command == u"has_fingerprints" && argc == 2) return unlock::winbio_has_fingerprints_in_process() ? 1 : 0;
  if (command == u"store" && argc == 3) return Store(argument);
  if (command == u"verify" && argc == 3) return Verify(argument);
  return 0;
}
