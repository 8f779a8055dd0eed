#include "crypto/text_cipher.h"

#include "crypto/pkcs7.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "crypto/codecs.h"
#include "crypto/random_pool.h"
#include "crypto/rijndael.h"

namespace zl::crypto {

namespace {

const char* OrEmpty(const char* s) { return s ? s : ""; }

// A zero-filled work buffer that wipes itself when it goes away: on the stack for the short
// values script passes by the thousand (no allocation), on the heap beyond that.
class WipedBuffer {
 public:
  explicit WipedBuffer(size_t n) : size_(n) {
    if (n <= sizeof inline_) {
      data_ = inline_;
      std::memset(inline_, 0, n);
    } else {
      heap_.assign(n, 0);
      data_ = heap_.data();
    }
  }
  ~WipedBuffer() { WipeBytes(data_, size_); }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  unsigned char* data() { return data_; }
  size_t size() const { return size_; }

 private:
  unsigned char inline_[512];
  std::vector<unsigned char> heap_;
  unsigned char* data_;
  size_t size_;
};

// 32 key bytes on the stack, wiped on the way out.
struct KeyBlock {
  unsigned char bytes[32] = {};
  ~KeyBlock() { WipeBytes(bytes, sizeof bytes); }
};

// The plaintext followed by 1 to 16 bytes, each holding the count (PKCS #7).
void PadInto(const std::string& plain, WipedBuffer* padded) {
  const size_t pad = padded->size() - plain.size();
  if (!plain.empty()) std::memcpy(padded->data(), plain.data(), plain.size());
  std::memset(padded->data() + plain.size(), static_cast<int>(pad), pad);
}

// A base64 part decoded into a zero-filled buffer with room for its whole groups and for its
// decoded length, whichever is longer (bytes past the whole groups stay zero).
struct DecodedPart {
  DecodedPart(const char* text, size_t n)
      : length(base64DecodedLength(text, n)), buffer(std::max(length, n / 4 * 3)) {
    base64Decode(text, n, buffer.data());
  }
  size_t length;
  WipedBuffer buffer;
};

// The ECB texts' key: a 64-character text read by parseKeyText, always AES-256; the chaining
// value ECB never uses is zero.
void SetEcbKey(const char* keyText, CRijndael* aes) {
  KeyBlock key;
  parseKeyText(keyText, key.bytes);
  const unsigned char zeroChain[16] = {};
  aes->setKey(key.bytes, zeroChain, 32, 16);
}

// The CBC texts' key: hexDecode's bytes (a bad digit stops it; what came before is used). Any
// length but 16, 24 or 32 is refused by setKey, so decoding stops past 32.
size_t CbcKey(const char* keyText, KeyBlock* key) {
  return hexDecodeBounded(keyText, std::strlen(keyText), key->bytes, sizeof key->bytes);
}

}  // namespace

bool EncryptEcbText(const char* keyText, const std::string& plain, std::string* out) {
  if (!out) return false;
  out->clear();
  keyText = OrEmpty(keyText);
  if (std::strlen(keyText) != 64) return false;
  try {
    CRijndael aes;
    SetEcbKey(keyText, &aes);
    WipedBuffer padded(Pkcs7PaddedLength(plain.size()));
    PadInto(plain, &padded);
    aes.encryptData(padded.data(), padded.data(), padded.size(), CRijndael::ECB);
    *out = base64Encode(padded.data(), padded.size());
    return true;
  } catch (const std::exception&) {
    out->clear();
    return false;
  }
}

bool DecryptEcbText(const char* keyText, const char* text, std::string* out) {
  if (!out) return false;
  out->clear();
  keyText = OrEmpty(keyText);
  text = OrEmpty(text);
  if (std::strlen(keyText) != 64) return false;
  try {
    CRijndael aes;
    SetEcbKey(keyText, &aes);

    DecodedPart cipher(text, std::strlen(text));
    if (cipher.length == 0 || cipher.length % 16 != 0 || cipher.length > CRijndael::kMaxDecryptLength) return false;
    // The decoded length may pass the whole groups (a trailing partial group): those bytes
    // are the buffer's zeros.
    aes.decryptData(cipher.buffer.data(), cipher.buffer.data(), cipher.length, CRijndael::ECB);
    size_t keep = Pkcs7UnpaddedLength(cipher.buffer.data(), cipher.length);
    if (keep == SIZE_MAX) return false;
    out->assign(reinterpret_cast<const char*>(cipher.buffer.data()), keep);
    return true;
  } catch (const std::exception&) {
    out->clear();
    return false;
  }
}

SecureBytes DecryptEcbText(const char* keyText, const char* text) {
  SecureBytes plain;
  DecryptEcbText(keyText, text, &plain);
  return plain;
}

std::string EncryptCbcText(const char* keyText, const std::string& plain) {
  keyText = OrEmpty(keyText);
  try {
    KeyBlock key;
    const size_t keyLength = CbcKey(keyText, &key);
    if (keyLength == 0 || plain.empty()) return {};

    KeyBlock iv;
    if (!RandomIv(iv.bytes, 16)) return {};  // no OS randomness: no text rather than a weak IV

    CRijndael aes;
    aes.setKey(key.bytes, iv.bytes, static_cast<int>(keyLength), 16);
    WipedBuffer padded(Pkcs7PaddedLength(plain.size()));
    PadInto(plain, &padded);
    aes.encryptData(padded.data(), padded.data(), padded.size(), CRijndael::CBC);
    return "!" + base64Encode(iv.bytes, 16) + "|" + base64Encode(padded.data(), padded.size());
  } catch (const std::exception&) {
    return {};
  }
}

bool DecryptCbcText(const char* keyText, const char* text, std::string* out) {
  if (!out) return false;
  out->clear();
  keyText = OrEmpty(keyText);
  text = OrEmpty(text);
  try {
    KeyBlock key;
    const size_t keyLength = CbcKey(keyText, &key);
    if (keyLength == 0 || text[0] == '\0') return false;
    if (text[0] != '!') return false;
    const char* bar = std::strchr(text, '|');
    if (!bar) return false;

    const char* ivText = text + 1;
    const size_t ivChars = static_cast<size_t>(bar - ivText);
    const size_t ivLength = base64DecodedLength(ivText, ivChars);
    DecodedPart cipher(bar + 1, std::strlen(bar + 1));
    if (cipher.length == 0 || ivLength == 0) return false;

    // The first 16 bytes of the IV part, filled with zeros when it decodes to fewer; its first
    // six groups hold them.
    KeyBlock iv;
    DecodedPart ivPart(ivText, std::min<size_t>(ivChars, 24));
    std::memcpy(iv.bytes, ivPart.buffer.data(), std::min<size_t>(ivLength, 16));

    CRijndael aes;
    aes.setKey(key.bytes, iv.bytes, static_cast<int>(keyLength), 16);
    // decryptData would refuse these too; checking first spares the work.
    if (cipher.length % 16 != 0 || cipher.length > CRijndael::kMaxDecryptLength) return false;
    aes.decryptData(cipher.buffer.data(), cipher.buffer.data(), cipher.length, CRijndael::CBC);
    size_t keep = Pkcs7UnpaddedLength(cipher.buffer.data(), cipher.length);
    if (keep == SIZE_MAX || keep == 0) return false;
    out->assign(reinterpret_cast<const char*>(cipher.buffer.data()), keep);
    return true;
  } catch (const std::exception&) {
    out->clear();
    return false;
  }
}

SecureBytes DecryptCbcText(const char* keyText, const char* text) {
  SecureBytes plain;
  DecryptCbcText(keyText, text, &plain);
  return plain;
}

bool IsCbcEncrypted(const char* text) { return !text || text[0] == '\0' || text[0] == '!'; }

}  // namespace zl::crypto
