// Per-user data protection on Linux.
//
// Master key: 32 random bytes in "$XDG_DATA_HOME/zlxpcom/data-protection.key" (or
// "~/.local/share/zlxpcom/..."), created on first sealing. The folder is made with mode 0700,
// the file with mode 0600, and the file appears atomically (written under a temporary name,
// then hard-linked into place, so a racing process either wins or reads the winner's key). A key
// file that is not a regular file of exactly 32 bytes, is owned by another user, or can be read
// or written by group or others is refused: sealing and opening then fail.
//
// Blob format, version 1 (stored by callers; never change it, add a new version instead):
//   offset 0   1 byte    version, 0x01
//   offset 1   12 bytes  GCM nonce, random per blob
//   offset 13  n bytes   AES-256-GCM ciphertext of the plaintext (n = plaintext length)
//   then       16 bytes  GCM tag
// The key is the master key. The additional data is "zlxpcom-data-protection", the version byte,
// the entropy length as 4 bytes big-endian and the entropy bytes (no entropy = length 0), so a
// blob opens only with the entropy it was sealed with. The description is not stored.
#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/secure_wipe.h"
#include "platform/data_protection.h"
#include "platform/random.h"

namespace zl::platform {

namespace {

constexpr unsigned char kVersion = 0x01;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr char kKeyFileName[] = "data-protection.key";
constexpr char kAadLabel[] = "zlxpcom-data-protection";

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  std::vector<char> buf(16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) return found->pw_dir;
  return {};
}

std::string KeyFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    std::string home = HomeDir();
    if (home.empty()) return {};
    base = home + "/.local/share";
  }
  return base + "/zlxpcom";
}

// Creates |path| and its missing parents with mode 0700; the last folder must be a real
// folder of ours.
bool EnsureFolder(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

bool ReadAll(int fd, unsigned char* out, size_t n) {
  while (n > 0) {
    ssize_t got = read(fd, out, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const unsigned char* data, size_t n) {
  while (n > 0) {
    ssize_t put = write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

enum class KeyRead { kOk, kMissing, kRefused };

KeyRead ReadKeyFile(const std::string& path, unsigned char key[kKeySize]) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? KeyRead::kMissing : KeyRead::kRefused;
  struct stat st;
  bool good = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
              st.st_size == static_cast<off_t>(kKeySize) && ReadAll(fd, key, kKeySize);
  close(fd);
  return good ? KeyRead::kOk : KeyRead::kRefused;
}

bool CreateKeyFile(const std::string& folder, const std::string& path) {
  unsigned char key[kKeySize];
  if (!RandomBytes(key, sizeof key)) return false;
  std::string temp = folder + "/.data-protection.key.XXXXXX";
  int fd = mkstemp(&temp[0]);  // mode 0600
  if (fd < 0) {
    base::WipeBytes(key, sizeof key);
    return false;
  }
  bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, key, sizeof key) && fsync(fd) == 0;
  base::WipeBytes(key, sizeof key);
  close(fd);
  // link() never replaces: when another process got there first, its key stays and is used.
  bool placed = written && (link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST);
  unlink(temp.c_str());
  return placed;
}

bool MasterKey(bool create, unsigned char key[kKeySize]) {
  std::string folder = KeyFolder();
  if (folder.empty()) return false;
  if (create && !EnsureFolder(folder)) return false;
  std::string path = folder + "/" + kKeyFileName;
  KeyRead r = ReadKeyFile(path, key);
  if (r == KeyRead::kMissing && create && CreateKeyFile(folder, path)) r = ReadKeyFile(path, key);
  return r == KeyRead::kOk;
}

std::string AdditionalData(const std::string* entropy) {
  std::string aad(kAadLabel);
  aad.push_back(static_cast<char>(kVersion));
  uint32_t n = entropy ? static_cast<uint32_t>(entropy->size()) : 0;
  for (int shift = 24; shift >= 0; shift -= 8) aad.push_back(static_cast<char>((n >> shift) & 0xFF));
  if (entropy) aad += *entropy;
  return aad;
}

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

bool ProtectData(const std::string& plain, const std::string* entropy, const std::u16string*, std::string* blob) {
  unsigned char key[kKeySize];
  if (!MasterKey(true, key)) return false;
  std::string out(1 + kNonceSize + plain.size() + kTagSize, '\0');
  auto* p = reinterpret_cast<unsigned char*>(&out[0]);
  p[0] = kVersion;
  bool ok = RandomBytes(p + 1, kNonceSize);
  if (ok) {
    try {
      std::string aad = AdditionalData(entropy);
      CryptoPP::GCM<CryptoPP::AES>::Encryption gcm;
      gcm.SetKeyWithIV(key, kKeySize, p + 1, kNonceSize);
      gcm.EncryptAndAuthenticate(p + 1 + kNonceSize, p + 1 + kNonceSize + plain.size(), kTagSize, p + 1, kNonceSize,
                                 U(aad), aad.size(), U(plain), plain.size());
    } catch (const CryptoPP::Exception&) {
      ok = false;
    }
  }
  base::WipeBytes(key, sizeof key);
  if (ok) *blob = out;
  return ok;
}

bool UnprotectData(const std::string& blob, const std::string* entropy, std::string* plain) {
  if (blob.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(blob[0]) != kVersion) return false;
  unsigned char key[kKeySize];
  if (!MasterKey(false, key)) return false;
  const unsigned char* p = U(blob);
  size_t n = blob.size() - 1 - kNonceSize - kTagSize;
  base::SecureBytes out(n, '\0');
  bool ok = false;
  try {
    std::string aad = AdditionalData(entropy);
    CryptoPP::GCM<CryptoPP::AES>::Decryption gcm;
    gcm.SetKeyWithIV(key, kKeySize, p + 1, kNonceSize);
    ok = gcm.DecryptAndVerify(reinterpret_cast<unsigned char*>(&out[0]), p + 1 + kNonceSize + n, kTagSize, p + 1,
                              kNonceSize, U(aad), aad.size(), p + 1 + kNonceSize, n);
  } catch (const CryptoPP::Exception&) {
    ok = false;
  }
  base::WipeBytes(key, sizeof key);
  if (ok) *plain = out;
  return ok;
}

}  // namespace zl::platform
