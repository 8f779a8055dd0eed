/*
 * Seals the values of a login into the shared table, reads them back, and derives the hashes made
 * from a login. On the way in, a UTF-16 value becomes UTF-8, is padded and encrypted, and its
 * base64 text is widened again for the table field; reading runs these steps backwards. Both
 * directions use the hex text in the table's aesKey, so a stored value stays readable only while
 * that key is unchanged. The table functions take no lock themselves: their callers must hold the
 * bus Mutex.
 */
#include "bus/handoff.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "bus/bus_log.h"
#include "bus/message_format.h"
#include "bus/sha_digest.h"
#include "crypto/codecs.h"
#include "crypto/pkcs7.h"
#include "crypto/rijndael.h"
#include "platform/random.h"

namespace zl::bus {

namespace {

// Two hex digits make one byte, so 64 digits must give the 32 bytes that setKey is told to expect.
// The two codes tell a wrong length from bad digits.
bool KeyBytes(const std::string& key, const char* fn, int lengthCode, int hexCode, crypto::SecureBytes* out) {
  if (key.size() != 64) {
    LogError(fn, __LINE__, lengthCode);
    return false;
  }
  std::string raw;
  bool ok = crypto::hexDecode(key, &raw);
  *out = raw;
  // The plain std::string copy of the key is wiped before the result is judged, so the failure
  // path leaves none behind either.
  crypto::WipeString(raw);
  if (!ok || out->size() != 32) {
    LogError(fn, __LINE__, hexCode);
    return false;
  }
  return true;
}

// An empty field means that no value was stored and counts as success. A text that decrypts to
// nothing is a failure, because EncryptField never encrypts an empty value. |limit| counts UTF-16
// units, and |out| is left alone on failure.
bool ReadStored(const std::u16string& stored, const std::u16string& aesKey, size_t limit, const char* fn,
                int emptyCode, int longCode, std::u16string* out) {
  if (stored.empty()) {
    out->clear();
    return true;
  }
  crypto::SecureBytes plain;
  if (!Decrypt(Utf16ToUtf8(aesKey), Utf16ToUtf8(stored), &plain) || plain.empty()) {
    LogError(fn, __LINE__, emptyCode);
    return false;
  }
  std::u16string value = Utf8ToUtf16(plain);
  if (value.size() > limit) {
    crypto::WipeBytes(&value[0], value.size() * 2);
    LogError(fn, __LINE__, longCode);
    return false;
  }
  *out = value;
  crypto::WipeBytes(&value[0], value.size() * 2);
  return true;
}

// N - 1 leaves room for the terminator. For example, 64 ASCII characters are padded to 80 bytes,
// which make 108 base64 characters without line breaks.
template <size_t N>
void StoreField(char16_t (&field)[N], const std::u16string& value, const std::u16string& key) {
  std::u16string text = EncryptField(value, key);
  // A text that would not fit is stored empty: a cut text would decrypt to garbage.
  WriteField(field, text.size() <= N - 1 ? text : std::u16string());
}

}  // namespace

bool Encrypt(const std::string& key, const unsigned char* data, size_t n, std::string* out) {
  try {
    crypto::SecureBytes k;
    if (!KeyBytes(key, "Encrypt", 55, 56, &k)) return false;
    size_t m = crypto::Pkcs7PaddedLength(n);
    // Padding adds 1 to 16 bytes, so n + 17 holds the longest padded text with a byte to spare.
    std::vector<unsigned char> buf(n + 17, 0);
    if (n) std::memcpy(buf.data(), data, n);
    // Each padding byte holds the padding's length: n = 20 gives 12 bytes of value 12, and n = 32
    // gives a whole extra block of 16s.
    for (size_t i = n; i < m; ++i) buf[i] = static_cast<unsigned char>(16 - (n % 16));
    try {
      // ECB does not chain blocks, so the zero chain only fills setKey's parameter and equal
      // blocks give equal ciphertext.
      unsigned char chain[16] = {};
      crypto::CRijndael aes;
      aes.setKey(reinterpret_cast<const unsigned char*>(k.data()), chain, 32, 16);
      aes.encryptData(buf.data(), buf.data(), m, crypto::CRijndael::ECB);
    } catch (...) {
      // The buffer may still hold plaintext here, so it is wiped before the vector frees it.
      crypto::WipeVector(buf);
      LogError("Encrypt", __LINE__, 57);
      return false;
    }
    *out = crypto::base64Encode(buf.data(), m);
    crypto::WipeVector(buf);
    return true;
  } catch (...) {
    ZL_LOG_EXCEPTION("Encrypt");
    return false;
  }
}

bool Decrypt(const std::string& key, const std::string& text, crypto::SecureBytes* out) {
  try {
    crypto::SecureBytes k;
    if (!KeyBytes(key, "Decrypt", 58, 59, &k)) return false;
    // base64Decode is given no output size, so the buffer must be large enough beforehand; decoded
    // data is shorter than its text.
    std::vector<unsigned char> raw(2 * text.size() + 1, 0);
    size_t m = crypto::base64Decode(text.data(), text.size(), raw.data());
    std::vector<unsigned char> plain(m + 1, 0);
    try {
      unsigned char chain[16] = {};
      crypto::CRijndael aes;
      aes.setKey(reinterpret_cast<const unsigned char*>(k.data()), chain, 32, 16);
      aes.decryptData(raw.data(), plain.data(), m, crypto::CRijndael::ECB);
    } catch (...) {
      crypto::WipeVector(plain);
      LogError("Decrypt", __LINE__, 60);
      return false;
    }
    // The whole padding is checked: under a wrong key (a damaged table, another bus's key) the
    // stored value gives a failure, never a garbage password.
    size_t length = crypto::Pkcs7UnpaddedLength(plain.data(), m);
    if (length == SIZE_MAX) {
      crypto::WipeVector(plain);
      LogError("Decrypt", __LINE__, 60);
      return false;
    }
    // The string is built from a char pointer, so this zero marks its end in place of the first
    // padding byte. A zero byte inside the data would end it earlier.
    plain[length] = 0;
    *out = crypto::SecureBytes(reinterpret_cast<const char*>(plain.data()));
    crypto::WipeVector(plain);
    return true;
  } catch (...) {
    ZL_LOG_EXCEPTION("Decrypt");
    return false;
  }
}

// Base64 is plain ASCII, so widening the text to UTF-16 loses nothing. Callers cannot tell a
// failure from an empty value by the result; only the log shows it.
std::u16string EncryptField(const std::u16string& value, const std::u16string& key) {
  if (value.empty()) return {};
  crypto::SecureBytes plain = Utf16ToUtf8(value);
  std::string text;
  if (!Encrypt(Utf16ToUtf8(key), reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), &text))
    return {};
  return Utf8ToUtf16(text);
}

// The cuts at 254, 64 and 64 units match the limits of the three getters, so a stored value is not
// refused later for its length. With an empty aesKey, Encrypt logs 55 for each non-empty value and
// the field is stored empty.
void setpassword(ASOSharedData& table, const std::u16string& password, const std::u16string& hash,
                 const std::u16string& key) {
  try {
    std::u16string aesKey = ReadField(table.aesKey);
    StoreField(table.encPassword, password.substr(0, 254), aesKey);
    StoreField(table.encPasswordHash, hash.substr(0, 64), aesKey);
    StoreField(table.encEncKey, key.substr(0, 64), aesKey);
  } catch (...) {
    ZL_LOG_EXCEPTION("setpassword");
  }
}

// Code 61 means the text could not be decrypted, 62 that the value is longer than 254 units.
bool getpassword(const ASOSharedData& table, std::u16string* out) {
  try {
    return ReadStored(ReadField(table.encPassword), ReadField(table.aesKey), 254, "getpassword", 61, 62, out);
  } catch (...) {
    ZL_LOG_EXCEPTION("getpassword");
    return false;
  }
}

bool getpasswordhash(const ASOSharedData& table, std::u16string* out) {
  try {
    // The first 64 is the length limit, the last one an error code.
    return ReadStored(ReadField(table.encPasswordHash), ReadField(table.aesKey), 64, "getpasswordhash", 63, 64, out);
  } catch (...) {
    ZL_LOG_EXCEPTION("getpasswordhash");
    return false;
  }
}

bool getenckey(const ASOSharedData& table, std::u16string* out) {
  try {
    return ReadStored(ReadField(table.encEncKey), ReadField(table.aesKey), 64, "getenckey", 65, 66, out);
  } catch (...) {
    ZL_LOG_EXCEPTION("getenckey");
    return false;
  }
}

// Only |a| is normalized; |b| goes in unchanged. "Jo Do" and "jodo" with the same |b| therefore
// give one key: with "X" both hash "jodoX".
std::string DeriveEncKey(const std::string& a, const std::string& b) {
  crypto::SecureBytes s;
  for (char c : a) {
    // ASCII letters only: bytes of multi-byte characters stay as they are.
    if (c == ' ') continue;
    s += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  s += b;
  return Sha256Hex(s);
}

// |b| enters twice: once inside the derived key and once after its hex text.
std::string DeriveLoginHash(const std::string& a, const std::string& b) {
  crypto::SecureBytes s = DeriveEncKey(a, b);
  s += b;
  return Sha256Hex(s);
}

// The login's derived key stands in for the password in a second derivation, with the
// participant's name as the user. The result thus differs from name to name, and the login
// password itself is not an input of the last step.
std::u16string GetPartnerPassword(const std::u16string& user, const std::u16string& password,
                                  const std::u16string& ownName) {
  try {
    crypto::SecureBytes u = Utf16ToUtf8(user), p = Utf16ToUtf8(password);
    std::string n = Utf16ToUtf8(GetOriginalName(ownName));
    crypto::SecureBytes k = DeriveEncKey(u, p);
    return Utf8ToUtf16(DeriveLoginHash(n, k));
  } catch (...) {
    ZL_LOG_EXCEPTION("GetPartnerPassword");
    return {};
  }
}

// 32 random bytes become 64 digits, the length KeyBytes demands. An empty result must not be taken
// for a key; Initialize fills an empty aesKey again on a later join.
std::u16string GetRandomAESKey() {
  try {
    unsigned char bytes[32];
    if (!platform::RandomBytes(bytes, sizeof bytes)) return {};
    static const char kHex[] = "0123456789ABCDEF";
    std::u16string out;
    for (unsigned char b : bytes) {
      // The high half comes first: the byte 0xA7 becomes "A7".
      out += static_cast<char16_t>(kHex[b >> 4]);
      out += static_cast<char16_t>(kHex[b & 15]);
    }
    crypto::WipeBytes(bytes, sizeof bytes);
    return out;
  } catch (...) {
    ZL_LOG_EXCEPTION("GetRandomAESKey");
    return {};
  }
}

}  // namespace zl::bus
