#include "crypto/text_cipher.h"

#include "crypto/pkcs7.h"

#include <cstring>
#include <exception>
#include <vector>

#include "crypto/codecs.h"
#include "crypto/random_pool.h"
#include "crypto/rijndael.h"

namespace zl::crypto {

namespace {

const char* OrEmpty(const char* s) { return s ? s : ""; }

// A heap buffer of bytes that wipes itself when it goes away.
class WipedBuffer {
 public:
  explicit WipedBuffer(size_t n) : bytes_(n, 0) {}
  ~WipedBuffer() { WipeVector(bytes_); }
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  unsigned char* data() { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<unsigned char> bytes_;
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

// Decodes a base64 part into a zero-filled buffer of twice its length (the decoder's room).
struct DecodedPart {
  explicit DecodedPart(const char* text, size_t n) : buffer(2 * n) { length = base64Decode(text, n, buffer.data()); }
  WipedBuffer buffer;
  size_t length = 0;
};

}  // namespace

namespace {

// The ECB texts' key: a 64-character text read by parseKeyText, always AES-256; the chaining
// value ECB never uses is zero.
void SetEcbKey(const char* keyText, CRijndael* aes) {
  KeyBlock key;
  parseKeyText(keyText, key.bytes);
  const unsigned char zeroChain[16] = {};
  aes->setKey(key.bytes, zeroChain, 32, 16);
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
    WipedBuffer cipher(padded.size());
    aes.encryptData(padded.data(), cipher.data(), padded.size(), CRijndael::ECB);
    *out = base64Encode(cipher.data(), cipher.size());
    return true;
  } catch (const std::exception&) {
    out->clear();
    return false;
  }
}

SecureBytes DecryptEcbText(const char* keyText, const char* text) {
  keyText = OrEmpty(keyText);
  text = OrEmpty(text);
  if (std::strlen(keyText) != 64) return {};
  try {
    CRijndael aes;
    SetEcbKey(keyText, &aes);

    DecodedPart cipher(text, std::strlen(text));
    if (cipher.length == 0 || cipher.length % 16 != 0 || cipher.length > CRijndael::kMaxDecryptLength) return {};
    // The decoded length may pass the whole groups (a trailing partial group): the buffer of
    // twice the text length still covers it, with zeros.
    WipedBuffer plain(cipher.length);
    aes.decryptData(cipher.buffer.data(), plain.data(), cipher.length, CRijndael::ECB);
    size_t keep = Pkcs7UnpaddedLength(plain.data(), cipher.length);
    if (keep == SIZE_MAX) return {};
    return SecureBytes(reinterpret_cast<const char*>(plain.data()), keep);
  } catch (const std::exception&) {
    return {};
  }
}

std::string EncryptCbcText(const char* keyText, const std::string& plain) {
  keyText = OrEmpty(keyText);
  try {
    SecureBytes key;
    hexDecode(keyText, std::strlen(keyText), &key);  // a bad digit stops it; what came before is used
    if (key.empty() || plain.empty()) return {};

    KeyBlock iv;
    if (!RandomIv(iv.bytes, 16)) return {};  // no OS randomness: no text rather than a weak IV

    CRijndael aes;
    aes.setKey(reinterpret_cast<const unsigned char*>(key.data()), iv.bytes, static_cast<int>(key.size()), 16);
    WipedBuffer padded(Pkcs7PaddedLength(plain.size()));
    PadInto(plain, &padded);
    WipedBuffer cipher(padded.size());
    aes.encryptData(padded.data(), cipher.data(), padded.size(), CRijndael::CBC);
    return "!" + base64Encode(iv.bytes, 16) + "|" + base64Encode(cipher.data(), cipher.size());
  } catch (const std::exception&) {
    return {};
  }
}

SecureBytes DecryptCbcText(const char* keyText, const char* text) {
  keyText = OrEmpty(keyText);
  text = OrEmpty(text);
  try {
    SecureBytes key;
    hexDecode(keyText, std::strlen(keyText), &key);
    if (key.empty() || text[0] == '\0') return {};
    if (text[0] != '!') return {};
    const char* bar = std::strchr(text, '|');
    if (!bar) return {};

    DecodedPart cipher(bar + 1, std::strlen(bar + 1));
    DecodedPart ivPart(text + 1, static_cast<size_t>(bar - (text + 1)));
    if (cipher.length == 0 || ivPart.length == 0) return {};

    // The first 16 bytes of the IV part; a shorter one is filled with zeros.
    KeyBlock iv;
    std::memcpy(iv.bytes, ivPart.buffer.data(), ivPart.length < 16 ? ivPart.length : 16);

    CRijndael aes;
    aes.setKey(reinterpret_cast<const unsigned char*>(key.data()), iv.bytes, static_cast<int>(key.size()), 16);
    // decryptData would refuse these too; checking first spares the output buffer.
    if (cipher.length % 16 != 0 || cipher.length > CRijndael::kMaxDecryptLength) return {};
    WipedBuffer plain(cipher.length);
    aes.decryptData(cipher.buffer.data(), plain.data(), cipher.length, CRijndael::CBC);
    size_t keep = Pkcs7UnpaddedLength(plain.data(), cipher.length);
    if (keep == SIZE_MAX || keep == 0) return {};
    return SecureBytes(reinterpret_cast<const char*>(plain.data()), keep);
  } catch (const std::exception&) {
    return {};
  }
}

bool IsCbcEncrypted(const char* text) { return !text || text[0] == '\0' || text[0] == '!'; }

}  // namespace zl::crypto
