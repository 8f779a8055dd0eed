// The smart card adapter: an RSA key pair on a card, reached through a PKCS #11 module that is
// loaded on first use and stays loaded and initialised for the life of the process. Every call
// takes the user's PIN; a call with an empty PIN loads nothing. The calls are serialised by one
// process-wide lock. None throws.
#pragma once

#include <string>

#include "crypto/secure_wipe.h"

namespace zl::unlock {

// True when a module is loaded and initialised and some slot holds a token.
bool SmartCardSupported() noexcept;
// base64(modulus) "|" base64(public exponent) of the card's public RSA key; empty on failure.
std::string SmartCardPublicKey(const crypto::SecureBytes& pin) noexcept;
// base64 of |data| encrypted (PKCS #1 v1.5) with the card's public key; empty on failure.
std::string SmartCardEncrypt(const crypto::SecureBytes& data, const crypto::SecureBytes& pin) noexcept;
// The plaintext of the base64 |cipherText| decrypted with the card's private key, cut at its
// first zero byte; empty on failure.
crypto::SecureBytes SmartCardDecrypt(const std::string& cipherText, const crypto::SecureBytes& pin) noexcept;

}  // namespace zl::unlock
