// RSA key pairs for script and the wrapped private key, plus the AES-256-CBC helpers the
// xCrypto operations share.
//
// Key texts are upper-case hex of DER: the private key as PKCS #8 PrivateKeyInfo, the public key
// as X.509 SubjectPublicKeyInfo; generated keys have a 2048-bit modulus and exponent 17.
// Encryption is RSAES-OAEP with SHA-1 and MGF1; signatures are RSASSA-PKCS1-v1_5 with SHA-256.
// Ciphertexts, signatures and messages travel as hex (toHex out, lenient fromHex in).
//
// Wrapped private key text (script stores it, so it never changes): toHex of
// aesCbcEncrypt(K, "ZephlockPrivateKey<" + private key text + ">ZephlockPrivateKey", "") with the
// 32-byte key K from script, so the IV is the first 16 bytes of K.
#pragma once

#include <string>

#include "crypto/secure_wipe.h"

namespace zl::crypto {

// aesCbcEncrypt returns AES-256-CBC with PKCS #7 padding of |plain| under the 32-byte |key|.
// An empty |iv| means the first 16 bytes of the key; any other IV must be 16 bytes. A bad key
// or IV length gives "".
std::string aesCbcEncrypt(const std::string& key, const std::string& plain, const std::string& iv);
// aesCbcDecrypt is the inverse. It returns "" for a bad key or IV length, a ciphertext that is
// not whole blocks, or a padding that does not check out (a wrong key, as a rule): no partial
// plaintext ever comes back.
SecureBytes aesCbcDecrypt(const std::string& key, const std::string& cipher, const std::string& iv);

struct RsaKeyPair {
  SecureBytes privateKeyText;
  std::string publicKeyText;
};

// generateRsaKeyPair makes a new 2048-bit key with exponent 17. It returns false (and leaves
// |out| empty) when anything fails.
bool generateRsaKeyPair(RsaKeyPair* out);

// Each of these answers "" (false for rsaVerify) when a key does not load, an argument decodes
// to nothing or the operation fails.
std::string rsaPublicFromPrivate(const std::string& privateKeyText);
std::string rsaEncrypt(const std::string& publicKeyText, const std::string& plainHex);
SecureBytes rsaDecrypt(const std::string& privateKeyText, const std::string& cipherHex);
std::string rsaSign(const std::string& privateKeyText, const std::string& messageHex);
bool rsaVerify(const std::string& publicKeyText, const std::string& signatureHex, const std::string& messageHex);

// wrapPrivateKey returns the wrapped private key text under |key| (raw bytes), or "" when the
// key is not 32 bytes.
std::string wrapPrivateKey(const std::string& key, const std::string& privateKeyText);

// generateWrappedKeys makes a key pair and wraps its private key under fromHex(keyHex). False
// when the key hex is empty or not 32 bytes, or generation fails.
bool generateWrappedKeys(const std::string& keyHex, std::string* wrappedPrivateKeyText, std::string* publicKeyText);

// Loading helpers, exposed for the fuzz target: true when |der| is exactly one well-formed key
// of that kind.
bool isLoadablePrivateKeyDer(const std::string& der);
bool isLoadablePublicKeyDer(const std::string& der);

}  // namespace zl::crypto
