// The two AES text formats kept by script.
//
// ECB text: base64 of AES-256-ECB over the PKCS #7-padded plaintext; the key is a 64-character
// text read by parseKeyText.
// CBC text: "!" + base64(IV) + "|" + base64(AES-CBC ciphertext); the key is hex and its decoded
// length (16, 24 or 32 bytes) selects AES-128/192/256; the IV is fresh for every text.
//
// A null text or key counts as the empty string. Decryption checks the whole PKCS #7 padding
// (1 to 16 bytes, each equal to the count), so a wrong key gives the empty result.
#pragma once

#include <string>

#include "crypto/secure_wipe.h"

namespace zl::crypto {

// Writes the ECB text of |plain| to |*out| and returns true; returns false (no string) when
// the key text is not exactly 64 characters.
bool EncryptEcbText(const char* keyText, const std::string& plain, std::string* out);
// Returns the plaintext, or empty when the key, the text or its padding is not valid.
SecureBytes DecryptEcbText(const char* keyText, const char* text);
// The same into |*out| (emptied first); true when there is a plaintext. The caller wipes |*out|.
bool DecryptEcbText(const char* keyText, const char* text, std::string* out);
// Returns the CBC text, or empty on a bad key, an empty plaintext or no random IV.
std::string EncryptCbcText(const char* keyText, const std::string& plain);
// Returns the plaintext, or empty when anything about the key or the text is not valid.
SecureBytes DecryptCbcText(const char* keyText, const char* text);
// The same into |*out| (emptied first); true when there is a plaintext. The caller wipes |*out|.
bool DecryptCbcText(const char* keyText, const char* text, std::string* out);
// True when |text| is empty or starts with "!".
bool IsCbcEncrypted(const char* text);

}  // namespace zl::crypto
