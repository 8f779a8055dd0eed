// The hex-in, hex-out AES-256-CBC operations of the xCrypto family. Script stores their
// texts, so the forms are fixed:
//   xCryptoEncrypt:    toHex(aesCbcEncrypt(K, P, "")), IV = first 16 bytes of K (deterministic).
//   xCryptoEncryptCBC: toHex("!" + base64(IV) + "|" + base64(aesCbcEncrypt(K, P, IV))) with a
//                      fresh 16-byte IV from a seeded pool.
// K and P are fromHex of the arguments. Every function answers "" for "no result".
#pragma once

#include <string>

#include "crypto/secure_wipe.h"

namespace zl::crypto {

std::string xCryptoEncrypt(const std::string& keyHex, const std::string& plainHex);
SecureBytes xCryptoDecrypt(const std::string& keyHex, const std::string& cipherHex);
std::string xCryptoEncryptCBC(const std::string& keyHex, const std::string& plainHex);
SecureBytes xCryptoDecryptCBC(const std::string& keyHex, const std::string& textHex);

}  // namespace zl::crypto
