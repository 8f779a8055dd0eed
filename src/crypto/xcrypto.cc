/*
 * Turns a hex key and hex data into bytes, runs AES-CBC over them and returns the result as hex
 * again, in two encrypt and decrypt pairs that must stay in step. The first pair hands the cipher
 * an empty IV both ways; the second draws a random IV and carries it inside the text, where
 * decryption finds it again. An empty decoded key or input ends each function early with an empty
 * string.
 */
#include "crypto/xcrypto.h"

#include "crypto/codecs.h"
#include "crypto/hex_hash.h"
#include "crypto/rsa_keys.h"
#include "crypto/seeded_pool.h"

namespace zl::crypto {

std::string xCryptoEncrypt(const std::string& keyHex, const std::string& plainHex) {
  SecureBytes key = fromHex(keyHex);
  SecureBytes plain = fromHex(plainHex);
  if (key.empty() || plain.empty()) return {};
  std::string cipher = aesCbcEncrypt(key, plain, std::string());
  return cipher.empty() ? std::string() : toHex(cipher);
}

SecureBytes xCryptoDecrypt(const std::string& keyHex, const std::string& cipherHex) {
  SecureBytes key = fromHex(keyHex);
  std::string cipher = fromHex(cipherHex);
  if (key.empty() || cipher.empty()) return {};
  SecureBytes plain = aesCbcDecrypt(key, cipher, std::string());
  if (plain.empty()) return {};
  return SecureBytes(toHex(plain));
}

std::string xCryptoEncryptCBC(const std::string& keyHex, const std::string& plainHex) {
  SecureBytes key = fromHex(keyHex);
  SecureBytes plain = fromHex(plainHex);
  if (key.empty() || plain.empty()) return {};
  std::string iv(16, '\0');
  try {
    SeededPool rng;
    if (!rng.ok()) return {};
    rng.GenerateBlock(reinterpret_cast<unsigned char*>(&iv[0]), iv.size());
  } catch (const CryptoPP::Exception&) {
    return {};
  }
  // A key of the wrong length leaves the ciphertext part empty; the text is still made, as
  // script has always received it.
  std::string cipher = aesCbcEncrypt(key, plain, iv);
  // Hex covers the joined text, marker and bar included: a 16-byte IV gives "!", 24 characters and
  // "|", so 52 hex digits precede the ciphertext part.
  return toHex("!" + base64Encode(iv) + "|" + base64Encode(cipher));
}

SecureBytes xCryptoDecryptCBC(const std::string& keyHex, const std::string& textHex) {
  SecureBytes key = fromHex(keyHex);
  std::string text = fromHex(textHex);
  if (key.empty() || text.empty()) return {};
  if (text[0] != '!') return {};
  size_t bar = text.find('|');
  if (bar == std::string::npos) return {};
  // The leading "!" puts the bar at index 1 or later, so bar - 1 cannot wrap.
  std::string iv = base64Decode(text.substr(1, bar - 1));
  std::string cipher = base64Decode(text.substr(bar + 1));
  if (iv.empty() || cipher.empty()) return {};
  SecureBytes plain = aesCbcDecrypt(key, cipher, iv);
  if (plain.empty()) return {};
  return SecureBytes(toHex(plain));
}

}  // namespace zl::crypto
