#include "unlock/app_data.h"

#include "crypto/codecs.h"
#include "crypto/secure_wipe.h"
#include "platform/app_files.h"
#include "platform/data_protection.h"
#include "platform/known_folders.h"
#include "text/utf.h"

namespace zl::unlock {

const std::u16string DEFAULT_LOGIN_FILE = u"" ZL_DEFAULT_LOGIN_FILE;
const std::u16string HANDOFF_FILE = u"" ZL_HANDOFF_FILE;
const std::string UNLOCK_ENTROPY = ZL_UNLOCK_ENTROPY;

namespace {

// The folder path with its separator fits 1023 characters; longer ones are not used.
constexpr size_t kMaxFolderLength = 1023;

bool Unavailable(std::u16string* folder) {
  *folder = platform::TempFolder();
  return false;
}

// The path of |name| in the app data folder; false when there is no folder.
bool AppFilePath(const std::u16string& name, std::u16string* path) {
  std::u16string folder;
  if (!get_app_data_folder(&folder)) return false;
  *path = folder + name;
  return true;
}

// The entropy as the system sees it: the text and its terminating zero; none when empty.
const std::string* EntropyOf(const std::string& entropy, std::string* buffer) {
  if (entropy.empty()) return nullptr;
  buffer->assign(entropy.c_str(), entropy.size() + 1);
  return buffer;
}

}  // namespace

bool get_app_data_folder(std::u16string* folder) {
  std::u16string base;
  if (!platform::LocalAppDataFolder(&base) || base.empty()) return Unavailable(folder);
  // A low-integrity browser can write only below LocalLow, the sibling of AppData\Local.
  static const std::u16string kLocal = u"\\Local";
  size_t at = base.find(kLocal);
  if (at != std::u16string::npos && at + kLocal.size() == base.size()) {
    base += u"Low";
    if (!platform::IsDirectory(base)) return Unavailable(folder);
  }
  std::u16string path = base + platform::PathSeparator() + u"Zephlock";
  if (path.size() + 1 > kMaxFolderLength) return Unavailable(folder);
  if (!platform::CreateUserDirectory(path)) return Unavailable(folder);
  *folder = path + platform::PathSeparator();
  return true;
}

bool store_app_file(const std::u16string& name, const std::u16string& text) {
  std::u16string path;
  if (!AppFilePath(name, &path)) return false;
  crypto::SecureBytes bytes = text::Utf16ToUtf8(text);
  if (bytes.empty() != text.empty()) return false;
  platform::FileWriter writer;
  return writer.Open(path) && writer.Write(bytes);
}

void write_app_file(const std::u16string& name, const std::u16string& text) { store_app_file(name, text); }

std::u16string read_app_file(const std::u16string& name) {
  std::u16string path;
  if (!AppFilePath(name, &path)) return {};
  crypto::SecureBytes bytes;
  if (!platform::ReadWholeFile(path, &bytes)) return {};
  return text::Utf8ToUtf16(bytes);
}

void delete_app_file(const std::u16string& name) {
  std::u16string path;
  if (AppFilePath(name, &path)) platform::DeleteFileAt(path);
}

bool app_file_exists(const std::u16string& name) {
  std::u16string path;
  return AppFilePath(name, &path) && platform::PathExists(path);
}

void delete_default_login() {
  delete_app_file(DEFAULT_LOGIN_FILE);
  delete_app_file(HANDOFF_FILE);
}

std::u16string protect_unlock_text(const std::u16string& plain, const std::string& entropy) {
  if (plain.empty()) return {};
  crypto::SecureBytes utf8 = text::Utf16ToUtf8(plain);
  if (utf8.empty()) return {};
  // Room for the zero first: a buffer that grew would leave the text behind in the one it left.
  crypto::SecureBytes sealed;
  sealed.reserve(utf8.size() + 1);
  sealed.append(utf8).push_back('\0');
  std::string entropyBuffer;
  std::u16string description;
  std::string blob;
  if (!platform::ProtectData(sealed, EntropyOf(entropy, &entropyBuffer), &description, &blob)) return {};
  std::u16string out = text::Utf8ToUtf16(crypto::base64Encode(blob));
  crypto::WipeString(blob);
  return out;
}

std::u16string unprotect_unlock_text(const std::u16string& text, const std::string& entropy) {
  if (text.empty()) return {};
  // The blob goes to the system at its decoded length: the Linux sealing refuses trailing bytes.
  std::string blob = crypto::base64Decode(text::Utf16ToUtf8(text));
  if (blob.empty()) return {};
  std::string entropyBuffer;
  crypto::SecureBytes opened;
  if (!platform::UnprotectData(blob, EntropyOf(entropy, &entropyBuffer), &opened)) return {};
  size_t zero = opened.find('\0');
  if (zero != std::string::npos) {
    crypto::WipeBytes(&opened[zero], opened.size() - zero);
    opened.resize(zero);
  }
  return text::Utf8ToUtf16(opened);
}

}  // namespace zl::unlock
