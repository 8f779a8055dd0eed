// The flat C surface the add-on's script calls through its FFI bridge. Each export is a thin
// adapter: C strings in, one method of the ServiceCore, a C result the caller owns out.
//
// Argument kinds: a "D" argument goes to the method as it is (NULL becomes "", except for the
// hash and hex texts and the toolbar's language tag, whose methods give NULL a meaning of their
// own), an "H" argument is copied into a host string first, an "I" argument is a 32-bit integer.
// Result kinds: see ResultS/ResultX/ResultJ2/ResultJ3 below; booleans and integers pass
// through. No exception leaves an export.
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "zlxpcom.h"
#include "base/export_guard.h"
#include "crypto/codecs.h"
#include "crypto/secure_wipe.h"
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

// Every adapter runs in one of these: no exception leaves it. The adapters make, read and free
// only our own strings: their containers carry our marker and each `string` result slot is named
// with an ExportResultSlot, so the methods use our functions for them even in a process where a
// host has created the component, and the host's for a host call made meanwhile (see
// xpcom_glue.h).
template <class R, class F>
R Guard(R failure, F&& body) noexcept {
  // The noexcept above means that an exception which got past the inner guard would end the
  // process rather than unwind into a C caller. Each export picks its own failure value: nullptr
  // for strings, false for booleans, and -1 for integers except in
  // zl_AdditionalToolbarImagesClick, which uses 0.
  return zl::base::Guard(failure, std::forward<F>(body));
}

// For exports without a result. Their caller cannot tell a body that threw from one that ran to
// its end.
template <class F>
void GuardVoid(F&& body) noexcept {
  zl::base::GuardVoid(std::forward<F>(body));
}

// Gives back either the caller's own pointer or a static literal, so the result must never be
// freed and is good only as long as |s| is.
const char* D(const char* s) { return s ? s : ""; }

// A host string of our own that lives for one export call; destroyed in reverse order of
// creation, also when the method throws.
struct HostString {
  // Methods take this container by reference as an nsACString, for inputs and outputs alike.
  nsCStringContainer str;
  // The form for outputs: the container is initialised before any method sees it, so ResultX can
  // read it even when the method wrote nothing.
  HostString() { zl::host::NS_CStringContainerInit(str); }
  // The form for inputs. PR_UINT32_MAX as the length asks for a NUL-terminated text to be
  // measured, so an input ends at its first NUL and cannot carry binary data. The pointer comes
  // straight from the caller, without D.
  explicit HostString(const char* s) {
    zl::host::NS_CStringContainerInit(str);
    zl::host::NS_CStringSetData(str, s, zl::host::PR_UINT32_MAX);
  }
  // Pairs with the Init in both constructors. Pointers that NS_CStringGetData gave into the
  // container must not be used after this, which is why results are copied out while the export's
  // locals are still alive.
  ~HostString() { zl::host::NS_CStringContainerFinish(str); }
  // A copy would finish the same container twice, so copying is ruled out.
  HostString(const HostString&) = delete;
  HostString& operator=(const HostString&) = delete;
};

// Copies the text with its NUL, so "abc" takes 4 bytes. It uses malloc because the caller gives
// the result back through zl_free, which calls free. |s| must not be null; the result is null when
// malloc fails.
char* MallocCopy(const char* s) {
  size_t n = std::strlen(s);
  char* p = static_cast<char*>(std::malloc(n + 1));
  if (p) std::memcpy(p, s, n + 1);
  return p;
}

// S: a PL_strdup'd method string (or null) becomes a malloc copy; the method's string is
// released whatever happens.
char* ResultS(char* methodString) {
  // Null stays null, so script can tell "no string" from an empty one. ResultX cannot make that
  // distinction, since an unset host string reads as empty.
  if (!methodString) return nullptr;
  char* copy = MallocCopy(methodString);
  // Two allocators meet here: the method's string goes back through PL_strfree, the copy later
  // through zl_free. Neither release may stand in for the other.
  zl::host::PL_strfree(methodString);
  return copy;
}

// X: a filled (or untouched) host string becomes a malloc copy cut at its first NUL. An unset
// output gives an allocated empty string.
char* ResultX(const nsACString& s) {
  // Set by NS_CStringGetData to point into the container, which keeps ownership; it must not be
  // freed here.
  const char* data = nullptr;
  zl::host::NS_CStringGetData(s, &data);
  // The strlen in MallocCopy makes the cut: a host string holding "ab", a NUL and "cd" comes out
  // as "ab".
  return MallocCopy(data);
}

// The base64 alphabet has no "|", so parts joined with a bar can be split again whatever they
// hold: "ab" and "c" become "YWI=|Yw==". The text is read up to its NUL and must not be null.
std::string Base64Of(const char* text) {
  return zl::crypto::base64Encode(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

// J2: base64(first) "|" base64(second) when the method said yes and both texts exist.
char* ResultJ2(PRBool ok, char* first, char* second) {
  char* result = nullptr;
  // A yes with one text missing gives null rather than half a pair, so script never has to deal
  // with an empty side caused by a missing string.
  if (ok && first && second) {
    zl::crypto::SecureBytes joined = Base64Of(first) + "|" + Base64Of(second);
    result = MallocCopy(joined.c_str());
  }
  // Reached for a no as well as a yes, so a string the method stored before refusing is not
  // leaked. Both pointers are dead after this, and the caller must not release them again.
  zl::host::PL_strfree(first);
  zl::host::PL_strfree(second);
  return result;
}

// J3: the same over three host strings.
char* ResultJ3(PRBool ok, const nsACString& a, const nsACString& b, const nsACString& c) {
  // Nothing is released here, unlike in ResultJ2: the three texts belong to the caller's
  // HostString objects, which finish them on return.
  if (!ok) return nullptr;
  const char *pa, *pb, *pc;
  zl::host::NS_CStringGetData(a, &pa);
  zl::host::NS_CStringGetData(b, &pb);
  zl::host::NS_CStringGetData(c, &pc);
  // An output the method left unset becomes an empty part, so a successful result has exactly two
  // bars; three empty texts give "||".
  zl::crypto::SecureBytes joined = Base64Of(pa) + "|" + Base64Of(pb) + "|" + Base64Of(pc);
  return MallocCopy(joined.c_str());
}

}  // namespace

extern "C" {

// The release for strings the exports return. Callers must use it rather than a free of their own,
// because their C runtime may not be the one that made the memory. A null result may be passed
// too, since free ignores null.
ZL_EXPORT void zl_free(void* p) { std::free(p); }

// Makes DeliverToScript queue messages for script instead of notifying the host's observers.
// StartNamedPipeServer creates the queue's event only if this is already set, so it has to be
// called before the bus is started. No export sets it back.
ZL_EXPORT void zl_setusingctypes(void) { UsingCtypes = 1; }

// The one char* export that uses no Result adapter: the pointer from NextScriptMessage reaches the
// caller as it is, so it has to be memory that zl_free can release.
ZL_EXPORT char* zl_get_javascript_message(void) {
  return Guard<char*>(nullptr, [&] { return NextScriptMessage(); });
}

ZL_EXPORT void zl_close_javascript_message_handle(void) {
  GuardVoid([&] { CloseScriptMessageHandle(); });
}

// The pattern for a method with a string slot: inputs first, then a null slot, the slot's
// registration, the call, and ResultS last. A method that leaves the slot alone yields null, and
// so does one that throws.
ZL_EXPORT char* zl_encrypt(const char* key, const char* plaintext) {
  return Guard<char*>(nullptr, [&] {
    HostString hostPlaintext(plaintext);
    char* out = nullptr;
    // Has to stand before the call, because it is what makes the method allocate the string with
    // our functions, the same ones ResultS releases it with. Declared after |out|, it is also
    // destroyed before it.
    zl::host::ExportResultSlot outSlot(&out);
    // Naming the class in the call picks zephlock's own method directly, with no virtual dispatch.
    // The other exports that use ServiceCore call it the same way.
    ServiceCore.zephlock::encrypt(D(key), hostPlaintext.str, &out);
    return ResultS(out);
  });
}

// The pattern for a method that fills a host string. If the method leaves |out| unset, script gets
// an empty string; null means that the body threw or the copy could not be allocated.
ZL_EXPORT char* zl_decrypt(const char* key, const char* ciphertext) {
  return Guard<char*>(nullptr, [&] {
    HostString out;
    ServiceCore.zephlock::decrypt(D(key), D(ciphertext), out.str);
    return ResultX(out.str);
  });
}

ZL_EXPORT char* zl_encryptcbc(const char* key, const char* plaintext) {
  return Guard<char*>(nullptr, [&] {
    HostString hostPlaintext(plaintext);
    char* out = nullptr;
    zl::host::ExportResultSlot outSlot(&out);
    ServiceCore.zephlock::encryptcbc(D(key), hostPlaintext.str, &out);
    return ResultS(out);
  });
}

ZL_EXPORT char* zl_decryptcbc(const char* key, const char* text) {
  return Guard<char*>(nullptr, [&] {
    HostString out;
    ServiceCore.zephlock::decryptcbc(D(key), D(text), out.str);
    // A plaintext with a NUL inside reaches script only up to that NUL.
    return ResultX(out.str);
  });
}

ZL_EXPORT bool zl_iscbcencrypted(const char* text) {
  return Guard<bool>(false, [&] {
    // Starts as no, so a method that returns without writing its answer counts as false. The
    // comparison below turns any non-zero PRBool into true.
    PRBool ret = 0;
    ServiceCore.zephlock::iscbcencrypted(D(text), &ret);
    return ret != 0;
  });
}

// This and the next three exports skip D on purpose: wrapping the argument would turn an absent
// text into an empty one, and script would get an answer where it expects none.
ZL_EXPORT char* zl_xCryptoHash(const char* hex) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    zl::host::ExportResultSlot outSlot(&out);
    // NULL passes as NULL: an absent argument gives no string.
    ServiceCore.zephlock::xCryptoHash(hex, &out);
    return ResultS(out);
  });
}

ZL_EXPORT char* zl_xCryptoSHA256(const char* text) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    zl::host::ExportResultSlot outSlot(&out);
    // NULL passes as NULL: an absent argument gives no string.
    ServiceCore.zephlock::xCryptoSHA256(text, &out);
    return ResultS(out);
  });
}

ZL_EXPORT char* zl_xCryptoBin2Hex(const char* text) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    zl::host::ExportResultSlot outSlot(&out);
    // NULL passes as NULL: an absent argument gives no string.
    ServiceCore.zephlock::xCryptoBin2Hex(text, &out);
    return ResultS(out);
  });
}

ZL_EXPORT char* zl_xCryptoHex2Bin(const char* hex) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    zl::host::ExportResultSlot outSlot(&out);
    // NULL passes as NULL: an absent argument gives no string.
    ServiceCore.zephlock::xCryptoHex2Bin(hex, &out);
    return ResultS(out);
  });
}

// Here NULL does go through D and becomes empty hex. The crypto function of the same name gives no
// result for an empty key or an empty text.
ZL_EXPORT char* zl_xCryptoEncrypt(const char* keyHex, const char* plaintextHex) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    zl::host::ExportResultSlot outSlot(&out);
    ServiceCore.zephlock::xCryptoEncrypt(D(keyHex), D(plaintextHex), &out);
    return ResultS(out);
  });
}

ZL_EXPORT char* zl_xCryptoDecrypt(const char* keyHex, const char* ciphertextHex) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    zl::host::ExportResultSlot outSlot(&out);
    ServiceCore.zephlock::xCryptoDecrypt(D(keyHex), D(ciphertextHex), &out);
    return ResultS(out);
  });
}

ZL_EXPORT char* zl_xCryptoEncryptCBC(const char* keyHex, const char* plaintextHex) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    zl::host::ExportResultSlot outSlot(&out);
    ServiceCore.zephlock::xCryptoEncryptCBC(D(keyHex), D(plaintextHex), &out);
    return ResultS(out);
  });
}

// The second argument is the hex of the whole "!" text, IV part included, not of the ciphertext
// alone; the IV therefore needs no argument of its own.
ZL_EXPORT char* zl_xCryptoDecryptCBC(const char* keyHex, const char* cbcTextHex) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    zl::host::ExportResultSlot outSlot(&out);
    ServiceCore.zephlock::xCryptoDecryptCBC(D(keyHex), D(cbcTextHex), &out);
    return ResultS(out);
  });
}

ZL_EXPORT char* zl_xCryptoRSAGenerateKeys(void) {
  return Guard<char*>(nullptr, [&] {
    char* out0 = nullptr;
    // Each output needs a slot object of its own, since one names just the pointer it was given.
    zl::host::ExportResultSlot out0Slot(&out0);
    char* out1 = nullptr;
    zl::host::ExportResultSlot out1Slot(&out1);
    PRBool ret = 0;
    ServiceCore.zephlock::xCryptoRSAGenerateKeys(&out0, &out1, &ret);
    // ResultJ2 takes over both strings, so neither may be touched afterwards. Script relies on the
    // order: the first output stands before the bar, the second after it.
    return ResultJ2(ret, out0, out1);
  });
}

ZL_EXPORT char* zl_xCryptoRSAGeneratePublic(const char* privateKey) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    zl::host::ExportResultSlot outSlot(&out);
    ServiceCore.zephlock::xCryptoRSAGeneratePublic(D(privateKey), &out);
    return ResultS(out);
  });
}

ZL_EXPORT char* zl_xCryptoRSAEncrypt(const char* publicKey, const char* plaintextHex) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    zl::host::ExportResultSlot outSlot(&out);
    ServiceCore.zephlock::xCryptoRSAEncrypt(D(publicKey), D(plaintextHex), &out);
    return ResultS(out);
  });
}

ZL_EXPORT char* zl_xCryptoRSADecrypt(const char* privateKey, const char* ciphertextHex) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    zl::host::ExportResultSlot outSlot(&out);
    ServiceCore.zephlock::xCryptoRSADecrypt(D(privateKey), D(ciphertextHex), &out);
    return ResultS(out);
  });
}

// The key comes first and the message second, both plain char pointers, so the compiler would not
// notice them swapped.
ZL_EXPORT char* zl_xCryptoRSASign(const char* privateKey, const char* messageHex) {
  return Guard<char*>(nullptr, [&] {
    char* out = nullptr;
    zl::host::ExportResultSlot outSlot(&out);
    ServiceCore.zephlock::xCryptoRSASign(D(privateKey), D(messageHex), &out);
    return ResultS(out);
  });
}

// The signature comes before the message, here and in the method. False covers a failed check, an
// answer never written and an exception alike, so only true says that the signature was accepted.
ZL_EXPORT bool zl_xCryptoRSAVerify(const char* publicKey, const char* signatureHex, const char* messageHex) {
  return Guard<bool>(false, [&] {
    PRBool ret = 0;
    ServiceCore.zephlock::xCryptoRSAVerify(D(publicKey), D(signatureHex), D(messageHex), &ret);
    return ret != 0;
  });
}

// Returns its two strings in one bar-joined text like zl_xCryptoRSAGenerateKeys. A refusal, a
// missing half and an exception all give null.
ZL_EXPORT char* zl_xGenerateKeys(const char* wrappingKeyHex) {
  return Guard<char*>(nullptr, [&] {
    char* out1 = nullptr;
    zl::host::ExportResultSlot out1Slot(&out1);
    char* out2 = nullptr;
    zl::host::ExportResultSlot out2Slot(&out2);
    PRBool ret = 0;
    ServiceCore.zephlock::xGenerateKeys(D(wrappingKeyHex), &out1, &out2, &ret);
    return ResultJ2(ret, out1, out2);
  });
}

// Input and output are separate host strings, so the method can read one while it fills the other.
ZL_EXPORT char* zl_protect_data(const char* text) {
  return Guard<char*>(nullptr, [&] {
    HostString hostText(text);
    HostString out;
    ServiceCore.zephlock::protect_data(hostText.str, out.str);
    return ResultX(out.str);
  });
}

// An empty result may mean an unset output or an empty text; this interface does not tell the two
// apart.
ZL_EXPORT char* zl_unprotect_data(const char* protectedText) {
  return Guard<char*>(nullptr, [&] {
    HostString hostProtectedText(protectedText);
    HostString out;
    ServiceCore.zephlock::unprotect_data(hostProtectedText.str, out.str);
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

// Target and message are both copied before the call, so the method works on host strings and not
// on the caller's memory.
ZL_EXPORT bool zl_SendNamedPipeMessage(const char* target, const char* message) {
  return Guard<bool>(false, [&] {
    HostString hostTarget(target);
    HostString hostMessage(message);
    PRBool ret = 0;
    ServiceCore.zephlock::SendNamedPipeMessage(hostTarget.str, hostMessage.str, &ret);
    return ret != 0;
  });
}

ZL_EXPORT bool zl_SendNamedPipeMessageToAll(const char* message) {
  return Guard<bool>(false, [&] {
    HostString hostMessage(message);
    PRBool ret = 0;
    ServiceCore.zephlock::SendNamedPipeMessageToAll(hostMessage.str, &ret);
    return ret != 0;
  });
}

// The failure value is -1, which the bus bridge also uses when it has no count, so script needs
// just one test. A count of 0 stays a real answer.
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

ZL_EXPORT bool zl_trueapi_store_hash(const char* name, const char* hash) {
  return Guard<bool>(false, [&] {
    HostString hostName(name);
    HostString hostHash(hash);
    PRBool ret = 0;
    ServiceCore.zephlock::trueapi_store_hash(hostName.str, hostHash.str, &ret);
    return ret != 0;
  });
}

// A name without a stored hash shows up as an empty string if the method leaves |out| unset, so
// script should test for empty as well as null.
ZL_EXPORT char* zl_trueapi_get_hash(const char* name) {
  return Guard<char*>(nullptr, [&] {
    HostString hostName(name);
    HostString out;
    ServiceCore.zephlock::trueapi_get_hash(hostName.str, out.str);
    return ResultX(out.str);
  });
}

// The three texts keep their order into the method. All have the same type, so a swap would
// compile unnoticed.
ZL_EXPORT bool zl_trueapi_store_default_login(const char* first, const char* second, const char* third) {
  return Guard<bool>(false, [&] {
    HostString hostFirst(first);
    HostString hostSecond(second);
    HostString hostThird(third);
    PRBool ret = 0;
    ServiceCore.zephlock::trueapi_store_default_login(hostFirst.str, hostSecond.str, hostThird.str, &ret);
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
    // The yes or no is what separates a stored login from none: without it, three unset outputs
    // would look like a login of three empty texts.
    return ResultJ3(ret, out0.str, out1.str, out2.str);
  });
}

ZL_EXPORT bool zl_trueapi_default_login_exists(const char* name) {
  return Guard<bool>(false, [&] {
    HostString hostName(name);
    PRBool ret = 0;
    ServiceCore.zephlock::trueapi_default_login_exists(hostName.str, &ret);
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

// Meant for text: contents after the first NUL do not reach the caller, because ResultX cuts
// there.
ZL_EXPORT char* zl_read_file(const char* path) {
  return Guard<char*>(nullptr, [&] {
    HostString hostPath(path);
    HostString out;
    ServiceCore.zephlock::read_file(hostPath.str, out.str);
    return ResultX(out.str);
  });
}

// The contents are measured as a NUL-terminated text, so nothing after a NUL is written. The
// caller gets no result back.
ZL_EXPORT void zl_write_file(const char* path, const char* contents) {
  GuardVoid([&] {
    HostString hostPath(path);
    HostString hostContents(contents);
    ServiceCore.zephlock::write_file(hostPath.str, hostContents.str);
  });
}

ZL_EXPORT bool zl_zlvt_supported(void) {
  return Guard<bool>(false, [&] {
    PRBool ret = 0;
    ServiceCore.zephlock::zlvt_supported(&ret);
    return ret != 0;
  });
}

// All five texts are passed on in the order given; changing it here would have to be matched in
// script, as nothing but position tells them apart.
ZL_EXPORT bool zl_zlvt_store_data(const char* text1, const char* text2, const char* text3, const char* text4,
                                  const char* text5) {
  return Guard<bool>(false, [&] {
    HostString hostText1(text1);
    HostString hostText2(text2);
    HostString hostText3(text3);
    HostString hostText4(text4);
    HostString hostText5(text5);
    PRBool ret = 0;
    ServiceCore.zephlock::zlvt_store_data(hostText1.str, hostText2.str, hostText3.str, hostText4.str, hostText5.str,
                                          &ret);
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

// Takes five texts like zl_zlvt_store_data but answers with a string: an output left unset reads
// as empty, a thrown exception as null.
ZL_EXPORT char* zl_zlvt_verify_user(const char* text1, const char* text2, const char* text3, const char* text4,
                                    const char* text5) {
  return Guard<char*>(nullptr, [&] {
    HostString hostText1(text1);
    HostString hostText2(text2);
    HostString hostText3(text3);
    HostString hostText4(text4);
    HostString hostText5(text5);
    HostString out;
    ServiceCore.zephlock::zlvt_verify_user(hostText1.str, hostText2.str, hostText3.str, hostText4.str, hostText5.str,
                                           out.str);
    return ResultX(out.str);
  });
}

ZL_EXPORT bool zl_zlvt_verify_file_contents(const char* contents) {
  return Guard<bool>(false, [&] {
    HostString hostContents(contents);
    PRBool ret = 0;
    ServiceCore.zephlock::zlvt_verify_file_contents(hostContents.str, &ret);
    return ret != 0;
  });
}

// Without a result, script cannot learn from this call whether the setup took place.
ZL_EXPORT void zl_zlvt_setup_if(void) {
  GuardVoid([&] { ServiceCore.zephlock::zlvt_setup_if(); });
}

ZL_EXPORT bool zl_validity_supported(void) {
  return Guard<bool>(false, [&] {
    PRBool ret = 0;
    ServiceCore.zephlock::validity_supported(&ret);
    return ret != 0;
  });
}

// The login text comes first and the three dialog texts follow, an order that zl_winbio_store_data
// shares.
ZL_EXPORT bool zl_validity_store_data(const char* defaultLogin, const char* title, const char* prompt,
                                      const char* cancelCaption) {
  return Guard<bool>(false, [&] {
    HostString hostDefaultLogin(defaultLogin);
    HostString hostTitle(title);
    HostString hostPrompt(prompt);
    HostString hostCancelCaption(cancelCaption);
    PRBool ret = 0;
    ServiceCore.zephlock::validity_store_data(hostDefaultLogin.str, hostTitle.str, hostPrompt.str,
                                              hostCancelCaption.str, &ret);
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

// The first argument is still copied and passed on, because the method's parameter list keeps a
// place for it. Dropping it would shift the three dialog texts by one.
ZL_EXPORT char* zl_validity_verify_user(const char* ignored, const char* title, const char* prompt,
                                        const char* cancelCaption) {
  return Guard<char*>(nullptr, [&] {
    HostString hostIgnored(ignored);
    HostString hostTitle(title);
    HostString hostPrompt(prompt);
    HostString hostCancelCaption(cancelCaption);
    HostString out;
    ServiceCore.zephlock::validity_verify_user(hostIgnored.str, hostTitle.str, hostPrompt.str, hostCancelCaption.str,
                                               out.str);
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

// Keeps the same parameter order as zl_validity_store_data, so script can call either with one
// argument list.
ZL_EXPORT bool zl_winbio_store_data(const char* defaultLogin, const char* title, const char* prompt,
                                    const char* cancelCaption) {
  return Guard<bool>(false, [&] {
    HostString hostDefaultLogin(defaultLogin);
    HostString hostTitle(title);
    HostString hostPrompt(prompt);
    HostString hostCancelCaption(cancelCaption);
    PRBool ret = 0;
    ServiceCore.zephlock::winbio_store_data(hostDefaultLogin.str, hostTitle.str, hostPrompt.str, hostCancelCaption.str,
                                            &ret);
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

// As in zl_validity_verify_user, the unused first argument holds its position in the method's list
// and the answer comes back through a host string.
ZL_EXPORT char* zl_winbio_verify_user(const char* ignored, const char* title, const char* prompt,
                                      const char* cancelCaption) {
  return Guard<char*>(nullptr, [&] {
    HostString hostIgnored(ignored);
    HostString hostTitle(title);
    HostString hostPrompt(prompt);
    HostString hostCancelCaption(cancelCaption);
    HostString out;
    ServiceCore.zephlock::winbio_verify_user(hostIgnored.str, hostTitle.str, hostPrompt.str, hostCancelCaption.str,
                                             out.str);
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

// The language tag travels in a host string here, while the toolbar exports further down hand over
// the raw pointer. The id is passed on without a range check.
ZL_EXPORT char* zl_GetStringResource(const char* languageTag, int stringId) {
  return Guard<char*>(nullptr, [&] {
    HostString hostLanguageTag(languageTag);
    HostString out;
    ServiceCore.zephlock::GetStringResource(hostLanguageTag.str, stringId, out.str);
    return ResultX(out.str);
  });
}

// ResultX would cut raw image bytes at their first zero byte, so only an image in text form comes
// through whole.
ZL_EXPORT char* zl_GetImageResource(const char* languageTag, int imageId) {
  return Guard<char*>(nullptr, [&] {
    HostString hostLanguageTag(languageTag);
    HostString out;
    ServiceCore.zephlock::GetImageResource(hostLanguageTag.str, imageId, out.str);
    return ResultX(out.str);
  });
}

ZL_EXPORT char* zl_GetAdditionalToolbarImages(int toolbarArg, const char* languageTag) {
  return Guard<char*>(nullptr, [&] {
    HostString out;
    // A NULL tag passes as NULL: the toolbar methods use "en-US" for it.
    ServiceCore.zephlock::GetAdditionalToolbarImages(toolbarArg, languageTag, out.str);
    return ResultX(out.str);
  });
}

// The one integer export whose method returns its value instead of writing it through a pointer,
// and the one that answers 0 after an exception.
ZL_EXPORT int zl_AdditionalToolbarImagesClick(int toolbarArg) {
  return Guard<int>(0,
                    [&] { return static_cast<int>(ServiceCore.zephlock::AdditionalToolbarImagesClick(toolbarArg)); });
}

// A result of 0 can come from the method or from an answer it never wrote; -1 is also what an
// exception gives.
ZL_EXPORT int zl_ZLShowZephlockSearch(int toolbarArg, const char* languageTag) {
  return Guard<int>(-1, [&] {
    int32_t ret = 0;
    // A NULL tag passes as NULL: the toolbar methods use "en-US" for it.
    ServiceCore.zephlock::ZLShowZephlockSearch(toolbarArg, languageTag, &ret);
    return ret;
  });
}

// Position comes before size, x, y, width, height, and the four integers reach the method
// unchanged in that order.
ZL_EXPORT int zl_ZLSearchCoordinates(int toolbarArg, const char* languageTag, int x, int y, int width, int height) {
  return Guard<int>(-1, [&] {
    int32_t ret = 0;
    // A NULL tag passes as NULL: the toolbar methods use "en-US" for it.
    ServiceCore.zephlock::ZLSearchCoordinates(toolbarArg, languageTag, x, y, width, height, &ret);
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

ZL_EXPORT char* zl_omnikey_get_public_key(const char* pin) {
  return Guard<char*>(nullptr, [&] {
    HostString hostPin(pin);
    HostString out;
    ServiceCore.zephlock::omnikey_get_public_key(hostPin.str, out.str);
    return ResultX(out.str);
  });
}

// The PIN is the last argument here and in zl_omnikey_decrypt, while zl_encrypt takes its key
// first. Both are plain strings, so a caller that mixes up the order gets no compile error.
ZL_EXPORT char* zl_omnikey_encrypt(const char* data, const char* pin) {
  return Guard<char*>(nullptr, [&] {
    HostString hostData(data);
    HostString hostPin(pin);
    HostString out;
    ServiceCore.zephlock::omnikey_encrypt(hostData.str, hostPin.str, out.str);
    return ResultX(out.str);
  });
}

ZL_EXPORT char* zl_omnikey_decrypt(const char* ciphertext, const char* pin) {
  return Guard<char*>(nullptr, [&] {
    HostString hostCiphertext(ciphertext);
    HostString hostPin(pin);
    HostString out;
    ServiceCore.zephlock::omnikey_decrypt(hostCiphertext.str, hostPin.str, out.str);
    return ResultX(out.str);
  });
}

// An exception gives -1, which keeps it apart from an idle time of 0.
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

// Returns nothing, so script has to ask zl_winbio_has_fingerprints afterwards if it wants to know
// the outcome.
ZL_EXPORT void zl_winbio_launch_enrollment(void) {
  GuardVoid([&] { ServiceCore.zephlock::winbio_launch_enrollment(); });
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

// The whole CSV comes back as one allocated string, which the caller releases with zl_free like
// the other results.
ZL_EXPORT char* zl_wlan_pull_csv(void) {
  return Guard<char*>(nullptr, [&] {
    HostString out;
    ServiceCore.zephlock::wlan_pull_csv(out.str);
    return ResultX(out.str);
  });
}

ZL_EXPORT void zl_wlan_push(const char* importText) {
  GuardVoid([&] {
    HostString hostImportText(importText);
    ServiceCore.zephlock::wlan_push(hostImportText.str);
  });
}

ZL_EXPORT bool zl_wlan_has_exe(void) {
  return Guard<bool>(false, [&] {
    PRBool ret = 0;
    ServiceCore.zephlock::wlan_has_exe(&ret);
    return ret != 0;
  });
}

ZL_EXPORT void zl_run_file(const char* path) {
  GuardVoid([&] {
    HostString hostPath(path);
    ServiceCore.zephlock::run_file(hostPath.str);
  });
}

// Password and salt are NUL-terminated texts, so a binary salt with a zero byte would be cut short
// and has to be given in a text form. PBKDF2 needs at least one iteration, and the count is passed
// on as given. The last argument is forwarded only because the method has a parameter for it.
ZL_EXPORT char* zl_pbkdf2(const char* password, const char* salt, int iterations, int unused) {
  return Guard<char*>(nullptr, [&] {
    HostString hostPassword(password);
    HostString hostSalt(salt);
    HostString out;
    ServiceCore.zephlock::pbkdf2(hostPassword.str, hostSalt.str, iterations, unused, out.str);
    return ResultX(out.str);
  });
}
}  // extern "C"
