/*
 * Encrypts and decrypts byte strings through the Windows Data Protection API. Both directions
 * forbid prompts, so a call that would need one fails instead, and copy the system-allocated
 * result out before freeing it. On failure the output string is left untouched.
 */
#include <windows.h>

#include "platform/data_protection.h"
// wincrypt.h needs windows.h first.
#include <wincrypt.h>

namespace zl::platform {

namespace {

// The blob borrows the string's buffer, so the string must outlive it. The API only reads its
// inputs, hence the const_cast.
DATA_BLOB BlobOf(const std::string& s) {
  DATA_BLOB b;
  b.cbData = static_cast<DWORD>(s.size());
  b.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(s.data()));
  return b;
}

}  // namespace

bool ProtectData(const std::string& plain, const std::string* entropy, const std::u16string* description,
                 std::string* blob) {
  DATA_BLOB in = BlobOf(plain);
  DATA_BLOB ent;
  if (entropy) ent = BlobOf(*entropy);
  std::wstring desc;
  if (description) desc.assign(description->begin(), description->end());
  DATA_BLOB out = {0, nullptr};
  if (!CryptProtectData(&in, description ? desc.c_str() : nullptr, entropy ? &ent : nullptr, nullptr, nullptr,
                        CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return false;
  }
  blob->assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return true;
}

bool UnprotectData(const std::string& blob, const std::string* entropy, std::string* plain) {
  DATA_BLOB in = BlobOf(blob);
  DATA_BLOB ent;
  if (entropy) ent = BlobOf(*entropy);
  DATA_BLOB out = {0, nullptr};
  if (!CryptUnprotectData(&in, nullptr, entropy ? &ent : nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return false;
  }
  plain->assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
  // Wipes the plaintext first, because LocalFree does not promise to clear the memory it releases.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return true;
}

}  // namespace zl::platform
