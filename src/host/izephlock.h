// The scriptable interface of the service class: 71 methods after the three nsISupports slots,
// in the host's slot order (index 3 to 73). Parameter shapes: `const char*` is a C string in,
// `char**` a string out allocated with PL_strdup (null when nothing was produced),
// `nsACString&` a host string the caller supplies and the method fills, PRBool a 32-bit host
// boolean, int32_t a host long. Every method returns NS_OK unless its own comment says otherwise.
#pragma once

#include "host/xpcom_glue.h"

namespace zl::host {

// Fixes the binary contract through which a browser host reaches the service class: an interface
// id and an abstract class whose declaration order is its vtable order. A caller asks
// QueryInterface for kZephlockIID and then calls by slot, so results travel through the trailing
// pointer or reference parameters while the return value carries only an nsresult. The zl_*
// exports call the same methods on ServiceCore, with string containers of our own in place of the
// host's, so a signature here has to suit both kinds of caller. The macro holds `virtual
// nsresult`, letting the `= 0` declarations here and the `override` ones in zephlock.h share one
// spelling.
#define NS_IMETHOD virtual nsresult

// {91BFB235-792E-4F74-967E-3A0D22846386}
constexpr nsIID kZephlockIID = {0x91BFB235, 0x792E, 0x4F74, {0x96, 0x7E, 0x3A, 0x0D, 0x22, 0x84, 0x63, 0x86}};

// The order of declarations is the contract, since a compiled caller knows a method only by its
// index. QueryInterface, AddRef and Release take indexes 0 to 2, which is why encrypt lands on 3.
// Inserting a method ahead of decrypt would move decrypt from 4 to 5, and a caller still using
// index 4 would run the new method with decrypt's arguments. Removing, reordering or retyping a
// method breaks such callers in the same way, so a changed layout needs a new interface id. Method
// names are kept distinct because some compilers group overloads together in the vtable, which
// would upset the numbering.
class iZephlock : public nsISupports {
 public:
  /* 3 */ NS_IMETHOD encrypt(const char* s0, const nsACString& h1, char** out) = 0;
  /* 4 */ NS_IMETHOD decrypt(const char* s0, const char* s1, nsACString& out) = 0;
  /* 5 */ NS_IMETHOD encryptcbc(const char* s0, const nsACString& h1, char** out) = 0;
  /* 6 */ NS_IMETHOD decryptcbc(const char* s0, const char* s1, nsACString& out) = 0;
  /* 7 */ NS_IMETHOD iscbcencrypted(const char* s0, PRBool* ret) = 0;
  /* 8 */ NS_IMETHOD xCryptoHash(const char* s0, char** out) = 0;
  /* 9 */ NS_IMETHOD xCryptoSHA256(const char* s0, char** out) = 0;
  /* 10 */ NS_IMETHOD xCryptoBin2Hex(const char* s0, char** out) = 0;
  /* 11 */ NS_IMETHOD xCryptoHex2Bin(const char* s0, char** out) = 0;
  /* 12 */ NS_IMETHOD xCryptoEncrypt(const char* s0, const char* s1, char** out) = 0;
  /* 13 */ NS_IMETHOD xCryptoDecrypt(const char* s0, const char* s1, char** out) = 0;
  /* 14 */ NS_IMETHOD xCryptoEncryptCBC(const char* s0, const char* s1, char** out) = 0;
  /* 15 */ NS_IMETHOD xCryptoDecryptCBC(const char* s0, const char* s1, char** out) = 0;
  /* 16 */ NS_IMETHOD xCryptoRSAGenerateKeys(char** out0, char** out1, PRBool* ret) = 0;
  /* 17 */ NS_IMETHOD xCryptoRSAGeneratePublic(const char* s0, char** out) = 0;
  /* 18 */ NS_IMETHOD xCryptoRSAEncrypt(const char* s0, const char* s1, char** out) = 0;
  /* 19 */ NS_IMETHOD xCryptoRSADecrypt(const char* s0, const char* s1, char** out) = 0;
  /* 20 */ NS_IMETHOD xCryptoRSASign(const char* s0, const char* s1, char** out) = 0;
  /* 21 */ NS_IMETHOD xCryptoRSAVerify(const char* s0, const char* s1, const char* s2, PRBool* ret) = 0;
  /* 22 */ NS_IMETHOD xGenerateKeys(const char* s0, char** out1, char** out2, PRBool* ret) = 0;
  /* 23 */ NS_IMETHOD protect_data(const nsACString& h0, nsACString& out) = 0;
  /* 24 */ NS_IMETHOD unprotect_data(const nsACString& h0, nsACString& out) = 0;
  /* 25 */ NS_IMETHOD StartNamedPipeServer(PRBool* ret) = 0;
  /* 26 */ NS_IMETHOD SendNamedPipeMessage(const nsACString& h0, const nsACString& h1, PRBool* ret) = 0;
  /* 27 */ NS_IMETHOD SendNamedPipeMessageToAll(const nsACString& h0, PRBool* ret) = 0;
  /* 28 */ NS_IMETHOD NamedPipeNumClients(int32_t* ret) = 0;
  /* 29 */ NS_IMETHOD trueapi_supported(PRBool* ret) = 0;
  /* 30 */ NS_IMETHOD trueapi_store_hash(const nsACString& h0, const nsACString& h1, PRBool* ret) = 0;
  /* 31 */ NS_IMETHOD trueapi_get_hash(const nsACString& h0, nsACString& out) = 0;
  /* 32 */ NS_IMETHOD trueapi_store_default_login(const nsACString& h0, const nsACString& h1, const nsACString& h2, PRBool* ret) = 0;
  /* 33 */ NS_IMETHOD trueapi_get_default_login(nsACString& out0, nsACString& out1, nsACString& out2, PRBool* ret) = 0;
  /* 34 */ NS_IMETHOD trueapi_default_login_exists(const nsACString& h0, PRBool* ret) = 0;
  /* 35 */ NS_IMETHOD trueapi_delete_default_login(PRBool* ret) = 0;
  /* 36 */ NS_IMETHOD getappdatapath(nsACString& out) = 0;
  /* 37 */ NS_IMETHOD read_file(const nsACString& h0, nsACString& out) = 0;
  /* 38 */ NS_IMETHOD write_file(const nsACString& h0, const nsACString& h1) = 0;
  /* 39 */ NS_IMETHOD zlvt_supported(PRBool* ret) = 0;
  /* 40 */ NS_IMETHOD zlvt_store_data(const nsACString& h0, const nsACString& h1, const nsACString& h2, const nsACString& h3, const nsACString& h4, PRBool* ret) = 0;
  /* 41 */ NS_IMETHOD zlvt_has_data(PRBool* ret) = 0;
  /* 42 */ NS_IMETHOD zlvt_verify_user(const nsACString& h0, const nsACString& h1, const nsACString& h2, const nsACString& h3, const nsACString& h4, nsACString& out) = 0;
  /* 43 */ NS_IMETHOD zlvt_verify_file_contents(const nsACString& h0, PRBool* ret) = 0;
  /* 44 */ NS_IMETHOD zlvt_setup_if() = 0;
  /* 45 */ NS_IMETHOD validity_supported(PRBool* ret) = 0;
  /* 46 */ NS_IMETHOD validity_store_data(const nsACString& h0, const nsACString& h1, const nsACString& h2, const nsACString& h3, PRBool* ret) = 0;
  /* 47 */ NS_IMETHOD validity_has_data(PRBool* ret) = 0;
  /* 48 */ NS_IMETHOD validity_verify_user(const nsACString& h0, const nsACString& h1, const nsACString& h2, const nsACString& h3, nsACString& out) = 0;
  /* 49 */ NS_IMETHOD winbio_supported(PRBool* ret) = 0;
  /* 50 */ NS_IMETHOD winbio_store_data(const nsACString& h0, const nsACString& h1, const nsACString& h2, const nsACString& h3, PRBool* ret) = 0;
  /* 51 */ NS_IMETHOD winbio_has_data(PRBool* ret) = 0;
  /* 52 */ NS_IMETHOD winbio_verify_user(const nsACString& h0, const nsACString& h1, const nsACString& h2, const nsACString& h3, nsACString& out) = 0;
  /* 53 */ NS_IMETHOD winbio_delete_default_login(PRBool* ret) = 0;
  /* 54 */ NS_IMETHOD winbio_has_fingerprints(PRBool* ret) = 0;
  /* 55 */ NS_IMETHOD winbio_launch_enrollment() = 0;
  /* 56 */ NS_IMETHOD GetStringResource(const nsACString& h0, int32_t n1, nsACString& out) = 0;
  /* 57 */ NS_IMETHOD GetImageResource(const nsACString& h0, int32_t n1, nsACString& out) = 0;
  /* 58 */ NS_IMETHOD GetAdditionalToolbarImages(int32_t n0, const char* s1, nsACString& out) = 0;
  /* 59 */ NS_IMETHOD AdditionalToolbarImagesClick(int32_t n0) = 0;
  /* 60 */ NS_IMETHOD ZLShowZephlockSearch(int32_t n0, const char* s1, int32_t* ret) = 0;
  /* 61 */ NS_IMETHOD ZLSearchCoordinates(int32_t n0, const char* s1, int32_t n2, int32_t n3, int32_t n4, int32_t n5, int32_t* ret) = 0;
  /* 62 */ NS_IMETHOD omnikey_supported(PRBool* ret) = 0;
  /* 63 */ NS_IMETHOD omnikey_get_public_key(const nsACString& h0, nsACString& out) = 0;
  /* 64 */ NS_IMETHOD omnikey_encrypt(const nsACString& h0, const nsACString& h1, nsACString& out) = 0;
  /* 65 */ NS_IMETHOD omnikey_decrypt(const nsACString& h0, const nsACString& h1, nsACString& out) = 0;
  /* 66 */ NS_IMETHOD ZLGetIdleTimeTicks(int32_t* ret) = 0;
  /* 67 */ NS_IMETHOD launch_importer(PRBool* ret) = 0;
  /* 68 */ NS_IMETHOD wlan_works(PRBool* ret) = 0;
  /* 69 */ NS_IMETHOD wlan_pull_csv(nsACString& out) = 0;
  /* 70 */ NS_IMETHOD wlan_push(const nsACString& h0) = 0;
  /* 71 */ NS_IMETHOD wlan_has_exe(PRBool* ret) = 0;
  /* 72 */ NS_IMETHOD run_file(const nsACString& h0) = 0;
  /* 73 */ NS_IMETHOD pbkdf2(const nsACString& h0, const nsACString& h1, int32_t n2, int32_t n3, nsACString& out) = 0;

 protected:
  // Not virtual, so that it takes no vtable entry: the table ends with pbkdf2, and nsISupports
  // does likewise, because a virtual destructor there would push encrypt off index 3. Being
  // protected, it makes `delete` on an iZephlock pointer a compile error, which matters because
  // such a delete would skip the destructor of the implementing class. Holders of an interface
  // pointer therefore end its life through Release, where zephlock deletes itself under its own
  // type. An implementing class must keep that arrangement, or be destroyed by code that knows its
  // concrete type.
  ~iZephlock() = default;
};

}  // namespace zl::host
