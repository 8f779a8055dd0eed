// Per-user data protection on Linux.
//
// Master key: 32 random bytes. Where the user's Secret Service is reachable (the login keyring,
// unlocked at login), the key is an item of its default collection labelled "ZLXPCOM data
// protection key" with the attributes application = "zlxpcom" and kind = "data-protection-key".
// Otherwise it is the key file "$XDG_DATA_HOME/zlxpcom/data-protection.key" (or
// "~/.local/share/zlxpcom/..."). The folder is made with mode 0700, the file with mode 0600, and
// the file appears atomically (written under a temporary name, then hard-linked into place, so a
// racing process either wins or reads the winner's key). A key file that is not a regular file
// of exactly 32 bytes, is owned by another user, or can be read or written by group or others is
// refused: sealing and opening then fail.
//
// Where the key is taken from (the choice and any move run under a lock on the folder):
//   keyring holds the key, no key file      -> the keyring's key.
//   keyring holds the key, same key file    -> the keyring's key; the file (left by a move that
//                                              was cut short) is removed.
//   keyring holds the key, another key file -> never settled silently: sealing fails, opening
//                                              tries both keys, so nothing sealed is lost.
//   keyring open, no key, key file          -> the file's key is stored in the keyring, read back
//                                              and compared; only then is the file removed (on
//                                              any failure the file stays and is used).
//   keyring open, no key, no key file       -> sealing makes a new key in the keyring (or in the
//                                              file when the service has no default collection),
//                                              unless the marker says the key went to a keyring:
//                                              then a failure, as without a service.
//   keyring locked (no prompt is ever shown) or failing -> the key file; without one, a failure:
//                                              the real key may be behind the lock.
//   no Secret Service                       -> the key file, made on first sealing as before,
//                                              unless the marker "data-protection.keyring" says
//                                              the key went to a keyring: then a failure, never a
//                                              new key that would orphan what was sealed.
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
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/secure_wipe.h"
#include "platform/data_protection.h"
#include "platform/random.h"
#include "platform/secret_store.h"

namespace zl::platform {

namespace {

constexpr unsigned char kVersion = 0x01;
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr char kKeyFileName[] = "data-protection.key";
constexpr char kMarkerFileName[] = "data-protection.keyring";
constexpr char kAadLabel[] = "zlxpcom-data-protection";
constexpr char kKeyLabel[] = "ZLXPCOM data protection key";

using Key = base::SecureBytes;

const secret_store::Attributes& KeyAttributes() {
  static const secret_store::Attributes attributes = {{"application", "zlxpcom"}, {"kind", "data-protection-key"}};
  return attributes;
}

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

// Holds an exclusive lock on the key folder (when it exists) for the object's lifetime.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder) : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0)
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool WriteMarker(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Stores |key| in the keyring and reads it back. kOk only when the keyring now gives |key|.
secret_store::Status StoreInKeyring(const Key& key) {
  using secret_store::Status;
  Status s = secret_store::Store(KeyAttributes(), kKeyLabel, key);
  if (s != Status::kOk) return s;
  Key back;
  return secret_store::Find(KeyAttributes(), &back) == Status::kOk && back == key ? Status::kOk : Status::kFailed;
}

// The master key for sealing (|create|: exactly one, made when there is none) or the keys to try
// for opening (one, or two while the keyring and a key file disagree). See the table above.
bool MasterKeys(bool create, std::vector<Key>* keys) {
  using secret_store::Status;
  std::string folder = KeyFolder();
  if (folder.empty()) return false;
  if (create && !EnsureFolder(folder)) return false;
  FolderLock lock(folder);
  const std::string path = folder + "/" + kKeyFileName;
  const std::string marker = folder + "/" + kMarkerFileName;
  Key fileKey(kKeySize, '\0');
  KeyRead file = ReadKeyFile(path, reinterpret_cast<unsigned char*>(&fileKey[0]));
  Key ringKey;
  Status ring = secret_store::Find(KeyAttributes(), &ringKey);
  if (ring == Status::kOk && ringKey.size() != kKeySize) ring = Status::kFailed;

  switch (ring) {
    case Status::kOk:
      if (file == KeyRead::kOk && fileKey != ringKey) {
        if (create) return false;  // sealing with either key would pick a side
        keys->push_back(ringKey);
        keys->push_back(fileKey);
        return true;
      }
      if (file == KeyRead::kOk && WriteMarker(marker)) unlink(path.c_str());
      keys->push_back(ringKey);
      return true;
    case Status::kNotFound:
      if (file == KeyRead::kOk) {
        // Move the key file into the keyring; the file goes only once the keyring gives it back.
        if (StoreInKeyring(fileKey) == Status::kOk && WriteMarker(marker)) unlink(path.c_str());
        keys->push_back(fileKey);
        return true;
      }
      // The marker says the key went to a keyring: a service without it now (another provider took
      // the name, the item went, no default collection) must not get a new key that would orphan
      // everything sealed.
      if (file == KeyRead::kRefused || !create || Exists(marker)) return false;
      {
        Key fresh(kKeySize, '\0');
        if (!RandomBytes(reinterpret_cast<unsigned char*>(&fresh[0]), kKeySize)) return false;
        Status stored = StoreInKeyring(fresh);
        if (stored == Status::kOk) {
          WriteMarker(marker);
          keys->push_back(fresh);
          return true;
        }
        // A service without a default collection has nowhere to keep the key: the file it is.
        if (stored != Status::kAbsent) return false;
      }
      break;
    case Status::kLocked:
    case Status::kFailed:
      if (file != KeyRead::kOk) return false;
      keys->push_back(fileKey);
      return true;
    case Status::kAbsent:
      if (file == KeyRead::kOk) {
        keys->push_back(fileKey);
        return true;
      }
      if (file == KeyRead::kRefused || !create || Exists(marker)) return false;
      break;
  }
  if (!CreateKeyFile(folder, path) || ReadKeyFile(path, reinterpret_cast<unsigned char*>(&fileKey[0])) != KeyRead::kOk)
    return false;
  keys->push_back(fileKey);
  return true;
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
  std::vector<Key> keys;
  if (!MasterKeys(true, &keys)) return false;
  const auto* key = reinterpret_cast<const unsigned char*>(keys.front().data());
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
  if (ok) *blob = out;
  return ok;
}

bool UnprotectData(const std::string& blob, const std::string* entropy, std::string* plain) {
  if (blob.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(blob[0]) != kVersion) return false;
  std::vector<Key> keys;
  if (!MasterKeys(false, &keys)) return false;
  const unsigned char* p = U(blob);
  size_t n = blob.size() - 1 - kNonceSize - kTagSize;
  base::SecureBytes out(n, '\0');
  std::string aad = AdditionalData(entropy);
  // The tag tells the right key: a wrong one never opens anything.
  for (const Key& key : keys) {
    try {
      CryptoPP::GCM<CryptoPP::AES>::Decryption gcm;
      gcm.SetKeyWithIV(reinterpret_cast<const unsigned char*>(key.data()), kKeySize, p + 1, kNonceSize);
      if (gcm.DecryptAndVerify(reinterpret_cast<unsigned char*>(&out[0]), p + 1 + kNonceSize + n, kTagSize, p + 1,
                               kNonceSize, U(aad), aad.size(), p + 1 + kNonceSize, n)) {
        *plain = out;
        return true;
      }
    } catch (const CryptoPP::Exception&) {
    }
  }
  return false;
}

}  // namespace zl::platform
