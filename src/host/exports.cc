// The flat C surface the add-on's script calls through its FFI bridge. Each export is a thin
// adapter: C strings in, one method of the ServiceCore, a C result the caller owns out.
//
// Argument kinds: a "D" argument goes to the method as it is (NULL becomes ""), an "H"
// argument is copied into a host string first, an "I" argument is a 32-bit integer.
// Result kinds: see ResultS/ResultX/ResultJ2/ResultJ3 below; booleans and integers pass
// through. No exception leaves an export.
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "zlxpcom.h"
#include "crypto/codecs.h"
#include "crypto/secure_wipe.h"
#include "host/export_guard.h"
#include "host/script_queue.h"
#include "host/zephlock.h"

using zl::host::CloseScriptMessageHandle;
using zl::host::NextScriptMessage;
using zl::host::nsACString;
using zl::host::nsCStringContainer;
using zl::host::PRBool;
using zl::host::ServiceCore;
using zl::host::UsingCtypes;

namespace {

// Every adapter runs in one of these: no exception leaves it, and the methods it calls use our
// own host strings and allocator, even in a process where a host has created the component
// (see xpcom_glue.h). The adapters below therefore make, read and free only our own strings.
template <class R, class F>
R Guard(R failure, F&& body) noexcept {
  zl::host::OwnStringScope ownStrings;
  return zl::host::Guard(failure, std::forward<F>(body));
}

template <class F>
void GuardVoid(F&& body) noexcept {
  zl::host::OwnStringScope ownStrings;
  zl::host::GuardVoid(std::forward<F>(body));
}

const char* D(const char* s) { return s ? s : ""; }

// A host string of our own that lives for one export call; destroyed in reverse order of
// creation, also when the method throws.
struct HostString {
  nsCStringContainer str;
  HostString() { zl::host::NS_CStringContainerInit(str); }
  explicit HostString(const char* s) {
    zl::host::NS_CStringContainerInit(str);
    zl::host::NS_CStringSetData(str, s, zl::host::PR_UINT32_MAX);
  }
  ~HostString() { zl::host::NS_CStringContainerFinish(str); }
  HostString(const HostString&) = delete;
  HostString& operator=(const HostString&) = delete;
};

char* MallocCopy(const char* s) {
  size_t n = std::strlen(s);
  char* p = static_cast<char*>(std::malloc(n + 1));
  if (p) std::memcpy(p, s, n + 1);
  return p;
}

// S: a PL_strdup'd method string (or null) becomes a malloc copy; the method's string is
// released whatever happens.
char* ResultS(char* methodString) {
  if (!methodString) return nullptr;
  char* copy = MallocCopy(methodString);
  zl::host::PL_strfree(methodString);
  return copy;
}

// X: a filled (or untouched) host string becomes a malloc copy cut at its first NUL. An unset
// output gives an allocated empty string.
char* ResultX(const nsACString& s) {
  const char* data = nullptr;
  zl::host::NS_CStringGetData(s, &data);
  return MallocCopy(data);
}

std::string Base64Of(const char* text) {
  return zl::crypto::base64Encode(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

// J2: base64(first) "|" base64(second) when the method said yes and both texts exist.
char* ResultJ2(PRBool ok, char* first, char* second) {
  char* result = nullptr;
  if (ok && first && second) {
    zl::crypto::SecureBytes joined = Base64Of(first) + "|" + Base64Of(second);
    result = MallocCopy(joined.c_str());
  }
  zl::host::PL_strfree(first);
  zl::host::PL_strfree(second);
  return result;
}

// J3: the same over three host strings.
char* ResultJ3(PRBool ok, const nsACString& a, const nsACString& b, const nsACString& c) {
  if (!ok) return nullptr;
  const char *pa, *pb, *pc;
  zl::host::NS_CStringGetData(a, &pa);
  zl::host::NS_CStringGetData(b, &pb);
  zl::host::NS_CStringGetData(c, &pc);
  zl::crypto::SecureBytes joined = Base64Of(pa) + "|" + Base64Of(pb) + "|" + Base64Of(pc);
  return MallocCopy(joined.c_str());
}

}  // namespace

extern "C" {

ZL_EXPORT void zl_free(void* p) { std::free(p); }

ZL_EXPORT void zl_setusingctypes(void) { UsingCtypes = 1; }

ZL_EXPORT char* zl_get_javascript_message(void) {
  return Guard<char*>(nullptr, [&] { return NextScriptMessage(); });
}

ZL_EXPORT void zl_close_javascript_message_handle(void) {
  GuardVoid([&] { CloseScriptMessageHandle(); });
}

ZL_EXPORT char* zl_encrypt(const char* a0, const char* a1) {
  return Guard<char*>(nullptr, [&] {
    HostString h1(a1);
    char* out = nullptr;
    ServiceCore.zephlock::encrypt(D(a0), h1.str, &out);
    return ResultS(out);
  });
}

ZL_EXPORT char* zl_decrypt(const char* a0, const char* a1) {
  return Guard<char*>(nullptr, [&] {
    HostString out;
    ServiceCore.zephlock::decrypt(D(a0), D(a1), out.str);
    return ResultX(out.str);
  });
}

ZL_EXPORT char* zl_encryptcbc(const char* a0, const char* a1) {
  return Guard<char*>(nullptr, [&] {
    HostString h1(a1);
    char* out = nullptr;
    ServiceCore.zephlock::encryptcbc(D(a0), h1.str, &out);
    return ResultS(out);
  });
}

ZL_EXPORT char* zl_decryptcbc(const char* a0, const char* a1) {
  return Guard<char*>(nullptr, [&] {
    HostString out;
    ServiceCore.zephlock::decryptcbc(D(a0), D(a1), out.str);
    return ResultX(out.str);
  });
}

ZL_EXPORT bool zl_iscbcencrypted(const char* a0) {
  return Guard<bool>(false, [&] {
    PRBool ret = 0;
    ServiceCore.zephlock::iscbcencrypted(D(a0), &ret);
    return ret != 0;
  });
}

ZL_EXPORT char* zl_xCryptoHash(const char* a0) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    ServiceCore.zephlock::xCryptoHash(D(a0), &out);
    return ResultS(out);
  });
}

ZL_EXPORT char* zl_xCryptoSHA256(const char* a0) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    ServiceCore.zephlock::xCryptoSHA256(D(a0), &out);
    return ResultS(out);
  });
}

ZL_EXPORT char* zl_xCryptoBin2Hex(const char* a0) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    ServiceCore.zephlock::xCryptoBin2Hex(D(a0), &out);
    return ResultS(out);
  });
}

ZL_EXPORT char* zl_xCryptoHex2Bin(const char* a0) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    ServiceCore.zephlock::xCryptoHex2Bin(D(a0), &out);
    return ResultS(out);
  });
}

ZL_EXPORT char* zl_xCryptoEncrypt(const char* a0, const char* a1) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    ServiceCore.zephlock::xCryptoEncrypt(D(a0), D(a1), &out);
    return ResultS(out);
  });
}

ZL_EXPORT char* zl_xCryptoDecrypt(const char* a0, const char* a1) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    ServiceCore.zephlock::xCryptoDecrypt(D(a0), D(a1), &out);
    return ResultS(out);
  });
}

ZL_EXPORT char* zl_xCryptoEncryptCBC(const char* a0, const char* a1) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    ServiceCore.zephlock::xCryptoEncryptCBC(D(a0), D(a1), &out);
    return ResultS(out);
  });
}

ZL_EXPORT char* zl_xCryptoDecryptCBC(const char* a0, const char* a1) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    ServiceCore.zephlock::xCryptoDecryptCBC(D(a0), D(a1), &out);
    return ResultS(out);
  });
}

ZL_EXPORT char* zl_xCryptoRSAGenerateKeys(void) {
  return Guard<char*>(nullptr, [&] {
    char* out0 = nullptr;
    char* out1 = nullptr;
    PRBool ret = 0;
    ServiceCore.zephlock::xCryptoRSAGenerateKeys(&out0, &out1, &ret);
    return ResultJ2(ret, out0, out1);
  });
}

ZL_EXPORT char* zl_xCryptoRSAGeneratePublic(const char* a0) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    ServiceCore.zephlock::xCryptoRSAGeneratePublic(D(a0), &out);
    return ResultS(out);
  });
}

ZL_EXPORT char* zl_xCryptoRSAEncrypt(const char* a0, const char* a1) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    ServiceCore.zephlock::xCryptoRSAEncrypt(D(a0), D(a1), &out);
    return ResultS(out);
  });
}

ZL_EXPORT char* zl_xCryptoRSADecrypt(const char* a0, const char* a1) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    ServiceCore.zephlock::xCryptoRSADecrypt(D(a0), D(a1), &out);
    return ResultS(out);
  });
}

ZL_EXPORT char* zl_xCryptoRSASign(const char* a0, const char* a1) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    ServiceCore.zephlock::xCryptoRSASign(D(a0), D(a1), &out);
    return ResultS(out);
  });
}

ZL_EXPORT bool zl_xCryptoRSAVerify(const char* a0, const char* a1, const char* a2) {
  return Guard<bool>(false, [&] {
    PRBool ret = 0;
    ServiceCore.zephlock::xCryptoRSAVerify(D(a0), D(a1), D(a2), &ret);
    return ret != 0;
  });
}

ZL_EXPORT char* zl_xGenerateKeys(const char* a0) {
  return Guard<char*>(nullptr, [&] {
    char* out1 = nullptr;
    char* out2 = nullptr;
    PRBool ret = 0;
    ServiceCore.zephlock::xGenerateKeys(D(a0), &out1, &out2, &ret);
    return ResultJ2(ret, out1, out2);
  });
}

ZL_EXPORT char* zl_protect_data(const char* a0) {
  return Guard<char*>(nullptr, [&] {
    HostString h0(a0);
    HostString out;
    ServiceCore.zephlock::protect_data(h0.str, out.str);
    return ResultX(out.str);
  });
}

ZL_EXPORT char* zl_unprotect_data(const char* a0) {
  return Guard<char*>(nullptr, [&] {
    HostString h0(a0);
    HostString out;
    ServiceCore.zephlock::unprotect_data(h0.str, out.str);
    return ResultX(out.str);
  });
}

ZL_EXPORT bool zl_StartNamedPipeServer(void) {
  return Guard<bool>(false, [&] {
    PRBool ret = 0;
    ServiceCore.zephlock::StartNamedPipeServer(&ret);
    return ret != 0;
  });
}

ZL_EXPORT bool zl_SendNamedPipeMessage(const char* a0, const char* a1) {
  return Guard<bool>(false, [&] {
    HostString h0(a0);
    HostString h1(a1);
    PRBool ret = 0;
    ServiceCore.zephlock::SendNamedPipeMessage(h0.str, h1.str, &ret);
    return ret != 0;
  });
}

ZL_EXPORT bool zl_SendNamedPipeMessageToAll(const char* a0) {
  return Guard<bool>(false, [&] {
    HostString h0(a0);
    PRBool ret = 0;
    ServiceCore.zephlock::SendNamedPipeMessageToAll(h0.str, &ret);
    return ret != 0;
  });
}

ZL_EXPORT int zl_NamedPipeNumClients(void) {
  return Guard<int>(-1, [&] {
    int32_t ret = 0;
    ServiceCore.zephlock::NamedPipeNumClients(&ret);
    return ret;
  });
}

ZL_EXPORT bool zl_trueapi_supported(void) {
  return Guard<bool>(false, [&] {
    PRBool ret = 0;
    ServiceCore.zephlock::trueapi_supported(&ret);
    return ret != 0;
  });
}

ZL_EXPORT bool zl_trueapi_store_hash(const char* a0, const char* a1) {
  return Guard<bool>(false, [&] {
    HostString h0(a0);
    HostString h1(a1);
    PRBool ret = 0;
    ServiceCore.zephlock::trueapi_store_hash(h0.str, h1.str, &ret);
    return ret != 0;
  });
}

ZL_EXPORT char* zl_trueapi_get_hash(const char* a0) {
  return Guard<char*>(nullptr, [&] {
    HostString h0(a0);
    HostString out;
    ServiceCore.zephlock::trueapi_get_hash(h0.str, out.str);
    return ResultX(out.str);
  });
}

ZL_EXPORT bool zl_trueapi_store_default_login(const char* a0, const char* a1, const char* a2) {
  return Guard<bool>(false, [&] {
    HostString h0(a0);
    HostString h1(a1);
    HostString h2(a2);
    PRBool ret = 0;
    ServiceCore.zephlock::trueapi_store_default_login(h0.str, h1.str, h2.str, &ret);
    return ret != 0;
  });
}

ZL_EXPORT char* zl_trueapi_get_default_login(void) {
  return Guard<char*>(nullptr, [&] {
    HostString out0;
    HostString out1;
    HostString out2;
    PRBool ret = 0;
    ServiceCore.zephlock::trueapi_get_default_login(out0.str, out1.str, out2.str, &ret);
    return ResultJ3(ret, out0.str, out1.str, out2.str);
  });
}

ZL_EXPORT bool zl_trueapi_default_login_exists(const char* a0) {
  return Guard<bool>(false, [&] {
    HostString h0(a0);
    PRBool ret = 0;
    ServiceCore.zephlock::trueapi_default_login_exists(h0.str, &ret);
    return ret != 0;
  });
}

ZL_EXPORT bool zl_trueapi_delete_default_login(void) {
  return Guard<bool>(false, [&] {
    PRBool ret = 0;
    ServiceCore.zephlock::trueapi_delete_default_login(&ret);
    return ret != 0;
  });
}

ZL_EXPORT char* zl_getappdatapath(void) {
  return Guard<char*>(nullptr, [&] {
    HostString out;
    ServiceCore.zephlock::getappdatapath(out.str);
    return ResultX(out.str);
  });
}

ZL_EXPORT char* zl_read_file(const char* a0) {
  return Guard<char*>(nullptr, [&] {
    HostString h0(a0);
    HostString out;
    ServiceCore.zephlock::read_file(h0.str, out.str);
    return ResultX(out.str);
  });
}

ZL_EXPORT void zl_write_file(const char* a0, const char* a1) {
  GuardVoid([&] {
    HostString h0(a0);
    HostString h1(a1);
    ServiceCore.zephlock::write_file(h0.str, h1.str);
  });
}

ZL_EXPORT bool zl_zlvt_supported(void) {
  return Guard<bool>(false, [&] {
    PRBool ret = 0;
    ServiceCore.zephlock::zlvt_supported(&ret);
    return ret != 0;
  });
}

ZL_EXPORT bool zl_zlvt_store_data(const char* a0, const char* a1, const char* a2, const char* a3, const char* a4) {
  return Guard<bool>(false, [&] {
    HostString h0(a0);
    HostString h1(a1);
    HostString h2(a2);
    HostString h3(a3);
    HostString h4(a4);
    PRBool ret = 0;
    ServiceCore.zephlock::zlvt_store_data(h0.str, h1.str, h2.str, h3.str, h4.str, &ret);
    return ret != 0;
  });
}

ZL_EXPORT bool zl_zlvt_has_data(void) {
  return Guard<bool>(false, [&] {
    PRBool ret = 0;
    ServiceCore.zephlock::zlvt_has_data(&ret);
    return ret != 0;
  });
}

ZL_EXPORT char* zl_zlvt_verify_user(const char* a0, const char* a1, const char* a2, const char* a3, const char* a4) {
  return Guard<char*>(nullptr, [&] {
    HostString h0(a0);
    HostString h1(a1);
    HostString h2(a2);
    HostString h3(a3);
    HostString h4(a4);
    HostString out;
    ServiceCore.zephlock::zlvt_verify_user(h0.str, h1.str, h2.str, h3.str, h4.str, out.str);
    return ResultX(out.str);
  });
}

ZL_EXPORT bool zl_zlvt_verify_file_contents(const char* a0) {
  return Guard<bool>(false, [&] {
    HostString h0(a0);
    PRBool ret = 0;
    ServiceCore.zephlock::zlvt_verify_file_contents(h0.str, &ret);
    return ret != 0;
  });
}

ZL_EXPORT void zl_zlvt_setup_if(void) {
  GuardVoid([&] {
    ServiceCore.zephlock::zlvt_setup_if();
  });
}

ZL_EXPORT bool zl_validity_supported(void) {
  return Guard<bool>(false, [&] {
    PRBool ret = 0;
    ServiceCore.zephlock::validity_supported(&ret);
    return ret != 0;
  });
}

ZL_EXPORT bool zl_validity_store_data(const char* a0, const char* a1, const char* a2, const char* a3) {
  return Guard<bool>(false, [&] {
    HostString h0(a0);
    HostString h1(a1);
    HostString h2(a2);
    HostString h3(a3);
    PRBool ret = 0;
    ServiceCore.zephlock::validity_store_data(h0.str, h1.str, h2.str, h3.str, &ret);
    return ret != 0;
  });
}

ZL_EXPORT bool zl_validity_has_data(void) {
  return Guard<bool>(false, [&] {
    PRBool ret = 0;
    ServiceCore.zephlock::validity_has_data(&ret);
    return ret != 0;
  });
}

ZL_EXPORT char* zl_validity_verify_user(const char* a0, const char* a1, const char* a2, const char* a3) {
  return Guard<char*>(nullptr, [&] {
    HostString h0(a0);
    HostString h1(a1);
    HostString h2(a2);
    HostString h3(a3);
    HostString out;
    ServiceCore.zephlock::validity_verify_user(h0.str, h1.str, h2.str, h3.str, out.str);
    return ResultX(out.str);
  });
}

ZL_EXPORT bool zl_winbio_supported(void) {
  return Guard<bool>(false, [&] {
    PRBool ret = 0;
    ServiceCore.zephlock::winbio_supported(&ret);
    return ret != 0;
  });
}

ZL_EXPORT bool zl_winbio_store_data(const char* a0, const char* a1, const char* a2, const char* a3) {
  return Guard<bool>(false, [&] {
    HostString h0(a0);
    HostString h1(a1);
    HostString h2(a2);
    HostString h3(a3);
    PRBool ret = 0;
    ServiceCore.zephlock::winbio_store_data(h0.str, h1.str, h2.str, h3.str, &ret);
    return ret != 0;
  });
}

ZL_EXPORT bool zl_winbio_has_data(void) {
  return Guard<bool>(false, [&] {
    PRBool ret = 0;
    ServiceCore.zephlock::winbio_has_data(&ret);
    return ret != 0;
  });
}

ZL_EXPORT char* zl_winbio_verify_user(const char* a0, const char* a1, const char* a2, const char* a3) {
  return Guard<char*>(nullptr, [&] {
    HostString h0(a0);
    HostString h1(a1);
    HostString h2(a2);
    HostString h3(a3);
    HostString out;
    ServiceCore.zephlock::winbio_verify_user(h0.str, h1.str, h2.str, h3.str, out.str);
    return ResultX(out.str);
  });
}

ZL_EXPORT bool zl_winbio_delete_default_login(void) {
  return Guard<bool>(false, [&] {
    PRBool ret = 0;
    ServiceCore.zephlock::winbio_delete_default_login(&ret);
    return ret != 0;
  });
}

ZL_EXPORT char* zl_GetStringResource(const char* a0, int a1) {
  return Guard<char*>(nullptr, [&] {
    HostString h0(a0);
    HostString out;
    ServiceCore.zephlock::GetStringResource(h0.str, a1, out.str);
    return ResultX(out.str);
  });
}

ZL_EXPORT char* zl_GetImageResource(const char* a0, int a1) {
  return Guard<char*>(nullptr, [&] {
    HostString h0(a0);
    HostString out;
    ServiceCore.zephlock::GetImageResource(h0.str, a1, out.str);
    return ResultX(out.str);
  });
}

ZL_EXPORT char* zl_GetAdditionalToolbarImages(int a0, const char* a1) {
  return Guard<char*>(nullptr, [&] {
    HostString out;
    ServiceCore.zephlock::GetAdditionalToolbarImages(a0, D(a1), out.str);
    return ResultX(out.str);
  });
}

ZL_EXPORT int zl_AdditionalToolbarImagesClick(int a0) {
  return Guard<int>(0, [&] {
    return static_cast<int>(ServiceCore.zephlock::AdditionalToolbarImagesClick(a0));
  });
}

ZL_EXPORT int zl_ZLShowZephlockSearch(int a0, const char* a1) {
  return Guard<int>(-1, [&] {
    int32_t ret = 0;
    ServiceCore.zephlock::ZLShowZephlockSearch(a0, D(a1), &ret);
    return ret;
  });
}

ZL_EXPORT int zl_ZLSearchCoordinates(int a0, const char* a1, int a2, int a3, int a4, int a5) {
  return Guard<int>(-1, [&] {
    int32_t ret = 0;
    ServiceCore.zephlock::ZLSearchCoordinates(a0, D(a1), a2, a3, a4, a5, &ret);
    return ret;
  });
}

ZL_EXPORT bool zl_omnikey_supported(void) {
  return Guard<bool>(false, [&] {
    PRBool ret = 0;
    ServiceCore.zephlock::omnikey_supported(&ret);
    return ret != 0;
  });
}

ZL_EXPORT char* zl_omnikey_get_public_key(const char* a0) {
  return Guard<char*>(nullptr, [&] {
    HostString h0(a0);
    HostString out;
    ServiceCore.zephlock::omnikey_get_public_key(h0.str, out.str);
    return ResultX(out.str);
  });
}

ZL_EXPORT char* zl_omnikey_encrypt(const char* a0, const char* a1) {
  return Guard<char*>(nullptr, [&] {
    HostString h0(a0);
    HostString h1(a1);
    HostString out;
    ServiceCore.zephlock::omnikey_encrypt(h0.str, h1.str, out.str);
    return ResultX(out.str);
  });
}

ZL_EXPORT char* zl_omnikey_decrypt(const char* a0, const char* a1) {
  return Guard<char*>(nullptr, [&] {
    HostString h0(a0);
    HostString h1(a1);
    HostString out;
    ServiceCore.zephlock::omnikey_decrypt(h0.str, h1.str, out.str);
    return ResultX(out.str);
  });
}

ZL_EXPORT int zl_ZLGetIdleTimeTicks(void) {
  return Guard<int>(-1, [&] {
    int32_t ret = 0;
    ServiceCore.zephlock::ZLGetIdleTimeTicks(&ret);
    return ret;
  });
}

ZL_EXPORT bool zl_winbio_has_fingerprints(void) {
  return Guard<bool>(false, [&] {
    PRBool ret = 0;
    ServiceCore.zephlock::winbio_has_fingerprints(&ret);
    return ret != 0;
  });
}

ZL_EXPORT void zl_winbio_launch_enrollment(void) {
  GuardVoid([&] {
    ServiceCore.zephlock::winbio_launch_enrollment();
  });
}

ZL_EXPORT bool zl_launch_importer(void) {
  return Guard<bool>(false, [&] {
    PRBool ret = 0;
    ServiceCore.zephlock::launch_importer(&ret);
    return ret != 0;
  });
}

ZL_EXPORT bool zl_wlan_works(void) {
  return Guard<bool>(false, [&] {
    PRBool ret = 0;
    ServiceCore.zephlock::wlan_works(&ret);
    return ret != 0;
  });
}

ZL_EXPORT char* zl_wlan_pull_csv(void) {
  return Guard<char*>(nullptr, [&] {
    HostString out;
    ServiceCore.zephlock::wlan_pull_csv(out.str);
    return ResultX(out.str);
  });
}

ZL_EXPORT void zl_wlan_push(const char* a0) {
  GuardVoid([&] {
    HostString h0(a0);
    ServiceCore.zephlock::wlan_push(h0.str);
  });
}

ZL_EXPORT bool zl_wlan_has_exe(void) {
  return Guard<bool>(false, [&] {
    PRBool ret = 0;
    ServiceCore.zephlock::wlan_has_exe(&ret);
    return ret != 0;
  });
}

ZL_EXPORT void zl_run_file(const char* a0) {
  GuardVoid([&] {
    HostString h0(a0);
    ServiceCore.zephlock::run_file(h0.str);
  });
}

ZL_EXPORT char* zl_pbkdf2(const char* a0, const char* a1, int a2, int a3) {
  return Guard<char*>(nullptr, [&] {
    HostString h0(a0);
    HostString h1(a1);
    HostString out;
    ServiceCore.zephlock::pbkdf2(h0.str, h1.str, a2, a3, out.str);
    return ResultX(out.str);
  });
}
}  // extern "C"
