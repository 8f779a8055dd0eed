// The service class behind every entry point. It has no member data but its reference count:
// every operation works on its arguments and on process-wide state owned by its subsystem,
// so any two instances (and the static ServiceCore) behave the same.
#pragma once

#include "host/izephlock.h"

namespace zl::host {

// {F5F13A1B-F2A2-4FC8-9647-516DC0A069A0}
constexpr nsCID kZephlockCID = {0xF5F13A1B, 0xF2A2, 0x4FC8, {0x96, 0x47, 0x51, 0x6D, 0xC0, 0xA0, 0x69, 0xA0}};

// `final` is what makes `delete this` in Release correct although no destructor in the hierarchy
// is virtual: the static type there is always the complete type. A derived class would have its
// own destructor skipped. Keep new state out of the class too, as exports use ServiceCore while a
// host uses instances of its own.
class zephlock final : public iZephlock {
 public:
  // The count starts at 0, not 1, so a creator must take a reference before doing anything that
  // may release one. ZephlockConstructor goes 0, 1 with AddRef, 2 when QueryInterface succeeds,
  // then back to 1, the caller's reference. If the interface is refused, it goes 0, 1, 0 and the
  // instance is deleted.
  constexpr zephlock() : refCount_(0) {}
  // The ServiceCore is reset, never freed, at unload.
  ~zephlock() { refCount_ = 0; }

  // Answers to kZephlockIID and kSupportsIID with the same pointer, and counts the reference
  // before handing it out, so the caller owes one Release. An unknown id stores null and leaves
  // the count alone; a null |result| gives NS_ERROR_NO_INTERFACE.
  nsresult QueryInterface(const nsIID& iid, void** result) override;
  uint32_t AddRef() override;
  // On reaching 0 the count is set to 1 before `delete this`, so a nested AddRef and Release
  // during destruction goes 1, 2, 1 and does not delete twice. The final 0 is returned as a
  // literal because the member no longer exists by then. ServiceCore must not go through an AddRef
  // and Release pair: its count would fall to 0 and a static object would be deleted.
  uint32_t Release() override;

  // |s0| ends at its first NUL, while |h1| carries its own length and may hold NUL bytes, so read
  // it with ReadHostString or ReadHostSecret.
  NS_IMETHOD encrypt(const char* s0, const nsACString& h1, char** out) override;
  NS_IMETHOD decrypt(const char* s0, const char* s1, nsACString& out) override;
  NS_IMETHOD encryptcbc(const char* s0, const nsACString& h1, char** out) override;
  NS_IMETHOD decryptcbc(const char* s0, const char* s1, nsACString& out) override;
  NS_IMETHOD iscbcencrypted(const char* s0, PRBool* ret) override;
  NS_IMETHOD xCryptoHash(const char* s0, char** out) override;
  NS_IMETHOD xCryptoSHA256(const char* s0, char** out) override;
  NS_IMETHOD xCryptoBin2Hex(const char* s0, char** out) override;
  NS_IMETHOD xCryptoHex2Bin(const char* s0, char** out) override;
  NS_IMETHOD xCryptoEncrypt(const char* s0, const char* s1, char** out) override;
  NS_IMETHOD xCryptoDecrypt(const char* s0, const char* s1, char** out) override;
  NS_IMETHOD xCryptoEncryptCBC(const char* s0, const char* s1, char** out) override;
  NS_IMETHOD xCryptoDecryptCBC(const char* s0, const char* s1, char** out) override;
  // Each string result must be allocated with DupString given the very parameter it is stored
  // through, |out0| or |out1|. The allocator is chosen by comparing that address with the
  // registered export slots; the address of a local variable would match none and select the
  // host's allocator.
  NS_IMETHOD xCryptoRSAGenerateKeys(char** out0, char** out1, PRBool* ret) override;
  NS_IMETHOD xCryptoRSAGeneratePublic(const char* s0, char** out) override;
  NS_IMETHOD xCryptoRSAEncrypt(const char* s0, const char* s1, char** out) override;
  NS_IMETHOD xCryptoRSADecrypt(const char* s0, const char* s1, char** out) override;
  NS_IMETHOD xCryptoRSASign(const char* s0, const char* s1, char** out) override;
  NS_IMETHOD xCryptoRSAVerify(const char* s0, const char* s1, const char* s2, PRBool* ret) override;
  NS_IMETHOD xGenerateKeys(const char* s0, char** out1, char** out2, PRBool* ret) override;
  NS_IMETHOD protect_data(const nsACString& h0, nsACString& out) override;
  NS_IMETHOD unprotect_data(const nsACString& h0, nsACString& out) override;
  // In queue mode the wake event is created on this path, so UsingCtypes has to be set before the
  // call. Without the event, NextScriptMessage returns null on an empty queue instead of waiting.
  NS_IMETHOD StartNamedPipeServer(PRBool* ret) override;
  NS_IMETHOD SendNamedPipeMessage(const nsACString& h0, const nsACString& h1, PRBool* ret) override;
  NS_IMETHOD SendNamedPipeMessageToAll(const nsACString& h0, PRBool* ret) override;
  NS_IMETHOD NamedPipeNumClients(int32_t* ret) override;
  NS_IMETHOD trueapi_supported(PRBool* ret) override;
  NS_IMETHOD trueapi_store_hash(const nsACString& h0, const nsACString& h1, PRBool* ret) override;
  NS_IMETHOD trueapi_get_hash(const nsACString& h0, nsACString& out) override;
  NS_IMETHOD trueapi_store_default_login(const nsACString& h0, const nsACString& h1, const nsACString& h2, PRBool* ret) override;
  NS_IMETHOD trueapi_get_default_login(nsACString& out0, nsACString& out1, nsACString& out2, PRBool* ret) override;
  NS_IMETHOD trueapi_default_login_exists(const nsACString& h0, PRBool* ret) override;
  NS_IMETHOD trueapi_delete_default_login(PRBool* ret) override;
  NS_IMETHOD getappdatapath(nsACString& out) override;
  NS_IMETHOD read_file(const nsACString& h0, nsACString& out) override;
  NS_IMETHOD write_file(const nsACString& h0, const nsACString& h1) override;
  NS_IMETHOD zlvt_supported(PRBool* ret) override;
  NS_IMETHOD zlvt_store_data(const nsACString& h0, const nsACString& h1, const nsACString& h2, const nsACString& h3, const nsACString& h4, PRBool* ret) override;
  NS_IMETHOD zlvt_has_data(PRBool* ret) override;
  NS_IMETHOD zlvt_verify_user(const nsACString& h0, const nsACString& h1, const nsACString& h2, const nsACString& h3, const nsACString& h4, nsACString& out) override;
  NS_IMETHOD zlvt_verify_file_contents(const nsACString& h0, PRBool* ret) override;
  NS_IMETHOD zlvt_setup_if() override;
  NS_IMETHOD validity_supported(PRBool* ret) override;
  NS_IMETHOD validity_store_data(const nsACString& h0, const nsACString& h1, const nsACString& h2, const nsACString& h3, PRBool* ret) override;
  NS_IMETHOD validity_has_data(PRBool* ret) override;
  NS_IMETHOD validity_verify_user(const nsACString& h0, const nsACString& h1, const nsACString& h2, const nsACString& h3, nsACString& out) override;
  NS_IMETHOD winbio_supported(PRBool* ret) override;
  NS_IMETHOD winbio_store_data(const nsACString& h0, const nsACString& h1, const nsACString& h2, const nsACString& h3, PRBool* ret) override;
  NS_IMETHOD winbio_has_data(PRBool* ret) override;
  NS_IMETHOD winbio_verify_user(const nsACString& h0, const nsACString& h1, const nsACString& h2, const nsACString& h3, nsACString& out) override;
  NS_IMETHOD winbio_delete_default_login(PRBool* ret) override;
  NS_IMETHOD winbio_has_fingerprints(PRBool* ret) override;
  NS_IMETHOD winbio_launch_enrollment() override;
  NS_IMETHOD GetStringResource(const nsACString& h0, int32_t n1, nsACString& out) override;
  NS_IMETHOD GetImageResource(const nsACString& h0, int32_t n1, nsACString& out) override;
  NS_IMETHOD GetAdditionalToolbarImages(int32_t n0, const char* s1, nsACString& out) override;
  NS_IMETHOD AdditionalToolbarImagesClick(int32_t n0) override;
  NS_IMETHOD ZLShowZephlockSearch(int32_t n0, const char* s1, int32_t* ret) override;
  NS_IMETHOD ZLSearchCoordinates(int32_t n0, const char* s1, int32_t n2, int32_t n3, int32_t n4, int32_t n5, int32_t* ret) override;
  NS_IMETHOD omnikey_supported(PRBool* ret) override;
  NS_IMETHOD omnikey_get_public_key(const nsACString& h0, nsACString& out) override;
  NS_IMETHOD omnikey_encrypt(const nsACString& h0, const nsACString& h1, nsACString& out) override;
  NS_IMETHOD omnikey_decrypt(const nsACString& h0, const nsACString& h1, nsACString& out) override;
  NS_IMETHOD ZLGetIdleTimeTicks(int32_t* ret) override;
  NS_IMETHOD launch_importer(PRBool* ret) override;
  NS_IMETHOD wlan_works(PRBool* ret) override;
  NS_IMETHOD wlan_pull_csv(nsACString& out) override;
  NS_IMETHOD wlan_push(const nsACString& h0) override;
  NS_IMETHOD wlan_has_exe(PRBool* ret) override;
  NS_IMETHOD run_file(const nsACString& h0) override;
  // Both numbers are signed, so a negative one can arrive; converted to an unsigned size it would
  // turn into a huge value.
  NS_IMETHOD pbkdf2(const nsACString& h0, const nsACString& h1, int32_t n2, int32_t n3, nsACString& out) override;

  // Reads 0 for ServiceCore and 1 for an instance fresh from ZephlockConstructor.
  uint32_t refCount() const { return refCount_; }

 private:
  // Plain, not atomic: an instance is used from the host's main thread only.
  uint32_t refCount_;
};

// The process-wide instance the zl_* exports call. Constant-initialised: it exists as soon as
// the library is mapped, before any start-up code runs. Never handed to the host, never counted.
extern zephlock ServiceCore;

// Selects queue delivery of bus messages to script (set once by zl_setusingctypes).
extern volatile unsigned char UsingCtypes;

}  // namespace zl::host
