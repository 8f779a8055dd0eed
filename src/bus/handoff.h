// The last login kept in the shared table: password, login hash and encryption key are stored
// as ECB texts under the table's own key (aesKey); the derivations of a login's key and hash.
#pragma once

#include <string>

#include "bus/shared_table.h"
#include "crypto/secure_wipe.h"

namespace zl::bus {

// The ECB text of |n| bytes under a 64-hex-digit key; false (error 55, 56 or 57 logged) on a
// bad key or a cipher failure.
bool Encrypt(const std::string& key, const unsigned char* data, size_t n, std::string* out);
// The plaintext of an ECB text up to its first zero byte; false (error 58, 59 or 60) on a bad
// key or a text that is empty or not whole blocks.
bool Decrypt(const std::string& key, const std::string& text, crypto::SecureBytes* out);
// ECB text of the UTF-8 form of |value| under the UTF-8 form of |key|; empty on any failure
// and for an empty value.
std::u16string EncryptField(const std::u16string& value, const std::u16string& key);

// Stores the three values of a login, each one encrypted under aesKey. A value whose text would
// not fit its field is stored as the empty text.
void setpassword(ASOSharedData& table, const std::u16string& password, const std::u16string& hash,
                 const std::u16string& key);
// Each gives the stored value; false when it cannot be read back (errors 61 to 66 logged).
bool getpassword(const ASOSharedData& table, std::u16string* out);
bool getpasswordhash(const ASOSharedData& table, std::u16string* out);
bool getenckey(const ASOSharedData& table, std::u16string* out);

// Sha256Hex(lower-case-ASCII(a) without blanks + b).
std::string DeriveEncKey(const std::string& a, const std::string& b);
// Sha256Hex(DeriveEncKey(a, b) + b).
std::string DeriveLoginHash(const std::string& a, const std::string& b);
// The password a partner participant named |ownName| gets for a login.
std::u16string GetPartnerPassword(const std::u16string& user, const std::u16string& password,
                                  const std::u16string& ownName);

// 64 upper-case hex digits from the OS CSPRNG; empty when the OS source fails.
std::u16string GetRandomAESKey();

}  // namespace zl::bus
