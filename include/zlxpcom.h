// ZLXPCOM public C interface.
//
// zl_* functions take NUL-terminated 8-bit C strings (UTF-8 where they carry words). A NULL
// argument counts as the empty string, except where a function's comment gives NULL its own
// meaning. Every char* result is a new string owned by the caller, who releases it exactly once
// with zl_free (not with free(): see zl_free). Results are cut at their first NUL byte. A char*
// result is NULL only where its comment says so, or when memory ran out. No function lets an
// exception out or reports an error code; failure shows as the value each comment names.
//
// ASO* functions are the sign-on bus. Wide strings are NUL-terminated UTF-16 (zl_wchar). They
// return 0 for success, a numbered failure code, ASO_ERROR_LOCK_TIMEOUT, or 999 when something
// unexpected (such as running out of memory) happened inside.
#ifndef ZLXPCOM_H_
#define ZLXPCOM_H_

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#if defined(ZLXPCOM_BUILDING)
#define ZL_EXPORT
#define ZL_EXPORT_DATA
#else
#define ZL_EXPORT __declspec(dllimport)
#define ZL_EXPORT_DATA __declspec(dllimport)
#endif
#else
#define ZL_EXPORT __attribute__((visibility("default")))
#define ZL_EXPORT_DATA __attribute__((visibility("default")))
#endif

#if defined(_WIN32)
typedef wchar_t zl_wchar;
#elif defined(__cplusplus)
typedef char16_t zl_wchar;
#else
typedef uint16_t zl_wchar;
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- Vault cryptography --------------------------------------------------------------------

// zl_free releases |str|, a string returned by any zl_* function or handed out by the bus (the
// client callback's action and values, the strings ASONotify puts into a "login" record). It
// frees with the library's own C heap, the heap those strings come from, so callers built with
// another C runtime release them correctly; free() from such a runtime would use the wrong heap.
// NULL is allowed. Release each string exactly once.
ZL_EXPORT void zl_free(void* str);

// zl_encrypt encrypts |plaintext| with AES-256 in ECB mode under |key|, 64 characters of hex,
// and returns the ECB text (base64, no prefix). It returns NULL when |key| is not exactly 64
// characters long.
ZL_EXPORT char* zl_encrypt(const char* key, const char* plaintext);

// zl_decrypt opens the ECB text |ciphertext| under the 64-character hex |key| and returns the
// plaintext. It returns "" when the key has the wrong length, the text does not decode to whole
// blocks or the padding is impossible (a wrong key usually, not always, ends there).
ZL_EXPORT char* zl_decrypt(const char* key, const char* ciphertext);

// zl_encryptcbc encrypts |plaintext| with AES in CBC mode under the hex |key| (32, 48 or 64
// digits select AES-128, -192 or -256) and a fresh random IV. It returns the CBC text
// "!" base64(IV) "|" base64(ciphertext), or "" when the key has another length, |plaintext| is
// empty or the system's random source failed.
ZL_EXPORT char* zl_encryptcbc(const char* key, const char* plaintext);

// zl_decryptcbc opens the CBC text |text| under the hex |key| and returns the plaintext, or ""
// when the key is unusable, the text lacks its "!" or "|", a part is empty, or the padding is
// impossible.
ZL_EXPORT char* zl_decryptcbc(const char* key, const char* text);

// zl_iscbcencrypted returns true when |text| is empty (or NULL) or starts with "!", and false
// otherwise.
ZL_EXPORT bool zl_iscbcencrypted(const char* text);

// zl_xCryptoHash decodes the hex |hex| (characters other than hex digits are skipped, a last
// lone digit is dropped) and returns the SHA-256 of those bytes as 64 upper-case hex digits. It
// returns NULL when |hex| is NULL or yields no bytes.
ZL_EXPORT char* zl_xCryptoHash(const char* hex);

// zl_xCryptoSHA256 returns the SHA-256 of the characters of |text| as 64 upper-case hex digits
// (the empty text gives the digest of the empty message). It returns NULL when |text| is NULL.
ZL_EXPORT char* zl_xCryptoSHA256(const char* text);

// zl_xCryptoBin2Hex returns the characters of |text| as upper-case hex, or NULL when |text| is
// NULL or empty.
ZL_EXPORT char* zl_xCryptoBin2Hex(const char* text);

// zl_xCryptoHex2Bin decodes the hex |hex| leniently, as zl_xCryptoHash does, and returns the
// bytes as a C string (it ends at the first zero byte). It returns NULL when |hex| is NULL or
// yields no bytes.
ZL_EXPORT char* zl_xCryptoHex2Bin(const char* hex);

// zl_xCryptoEncrypt encrypts the bytes of |plaintextHex| with AES-256-CBC under the 32 bytes of
// |keyHex|, the IV being the key's first 16 bytes (so equal inputs give equal outputs), and
// returns the ciphertext as upper-case hex. It returns NULL when either argument yields no
// bytes or the key is not 32 bytes.
ZL_EXPORT char* zl_xCryptoEncrypt(const char* keyHex, const char* plaintextHex);

// zl_xCryptoDecrypt reverses zl_xCryptoEncrypt: it returns the plaintext of |ciphertextHex|
// under |keyHex| as upper-case hex, or NULL when nothing could be decrypted.
ZL_EXPORT char* zl_xCryptoDecrypt(const char* keyHex, const char* ciphertextHex);

// zl_xCryptoEncryptCBC encrypts the bytes of |plaintextHex| with AES-256-CBC under the 32 bytes
// of |keyHex| and a random IV, and returns the hex of "!" base64(IV) "|" base64(ciphertext). It
// returns NULL when either argument yields no bytes or the system's random source failed; a key
// that is not 32 bytes gives a text whose ciphertext part is empty.
ZL_EXPORT char* zl_xCryptoEncryptCBC(const char* keyHex, const char* plaintextHex);

// zl_xCryptoDecryptCBC opens |cbcTextHex|, a result of zl_xCryptoEncryptCBC, under |keyHex| and
// returns the plaintext as upper-case hex, or NULL when nothing could be decrypted.
ZL_EXPORT char* zl_xCryptoDecryptCBC(const char* keyHex, const char* cbcTextHex);

// zl_xCryptoRSAGenerateKeys makes an RSA-2048 key pair and returns base64(private key text) "|"
// base64(public key text), the key texts being upper-case hex of PKCS #8 and X.509 DER. It
// returns NULL when generation failed.
ZL_EXPORT char* zl_xCryptoRSAGenerateKeys(void);

// zl_xCryptoRSAGeneratePublic returns the public key text (hex X.509 DER) that belongs to the
// private key text |privateKey| (hex PKCS #8 DER), or "" when |privateKey| cannot be read.
ZL_EXPORT char* zl_xCryptoRSAGeneratePublic(const char* privateKey);

// zl_xCryptoRSAEncrypt encrypts the bytes of |plaintextHex| with RSA-OAEP (SHA-1) under the
// public key text |publicKey| and returns the ciphertext as hex, or NULL on failure.
ZL_EXPORT char* zl_xCryptoRSAEncrypt(const char* publicKey, const char* plaintextHex);

// zl_xCryptoRSADecrypt decrypts the OAEP ciphertext |ciphertextHex| with the private key text
// |privateKey| and returns the plaintext as hex, or NULL on failure.
ZL_EXPORT char* zl_xCryptoRSADecrypt(const char* privateKey, const char* ciphertextHex);

// zl_xCryptoRSASign signs the bytes of |messageHex| (PKCS #1 v1.5, SHA-256) with the private key
// text |privateKey| and returns the signature as hex, or NULL on failure.
ZL_EXPORT char* zl_xCryptoRSASign(const char* privateKey, const char* messageHex);

// zl_xCryptoRSAVerify returns true when |signatureHex| is a valid signature of the bytes of
// |messageHex| under the public key text |publicKey|, and false otherwise (also when an argument
// cannot be read).
ZL_EXPORT bool zl_xCryptoRSAVerify(const char* publicKey, const char* signatureHex, const char* messageHex);

// zl_xGenerateKeys makes an RSA-2048 key pair, wraps the private key under the AES-256 key
// |wrappingKeyHex| (64 hex digits) and returns base64(wrapped private key text) "|"
// base64(public key text). It returns NULL when the key is not 32 bytes or generation failed.
ZL_EXPORT char* zl_xGenerateKeys(const char* wrappingKeyHex);

// zl_protect_data seals |text| to the current OS user and returns the protected data text
// (base64), or "" on failure.
ZL_EXPORT char* zl_protect_data(const char* text);

// zl_unprotect_data opens the protected data text |protectedText| for the current OS user and
// returns the text, or "" when it cannot be opened.
ZL_EXPORT char* zl_unprotect_data(const char* protectedText);

// ---- The browser's membership of the sign-on bus --------------------------------------------

// zl_StartNamedPipeServer joins the sign-on bus as the browser's participant and starts its
// listener. It returns true, also when joining failed (a "<pipeinitdone rc="N"/>" message tells
// script the outcome). Call zl_setusingctypes first to have messages queued for
// zl_get_javascript_message.
ZL_EXPORT bool zl_StartNamedPipeServer(void);

// zl_SendNamedPipeMessage takes a |target| and a |message| and sends nothing; it returns true.
ZL_EXPORT bool zl_SendNamedPipeMessage(const char* target, const char* message);

// zl_SendNamedPipeMessageToAll sends |message|, a bus message text in UTF-8 such as
// "<login data0=\"...\"/>", to every participant of the bus. It returns true, also when the text
// cannot be parsed or the bus refuses it.
ZL_EXPORT bool zl_SendNamedPipeMessageToAll(const char* message);

// zl_NamedPipeNumClients returns the number of participants registered on the bus, or -1 when
// this process has no bus table open (or the bus's lock could not be taken).
ZL_EXPORT int zl_NamedPipeNumClients(void);

// ---- Hardware unlock ----------------------------------------------------------------------
//
// Booleans are false and strings "" whenever the device, its library or the stored record is
// missing.

// zl_trueapi_supported returns true when the fingerprint vendor library can be opened.
ZL_EXPORT bool zl_trueapi_supported(void);

// zl_trueapi_store_hash stores |hash| in the vendor's record named |name| and returns true when
// it was written.
ZL_EXPORT bool zl_trueapi_store_hash(const char* name, const char* hash);

// zl_trueapi_get_hash returns the hash stored under |name|, or "".
ZL_EXPORT char* zl_trueapi_get_hash(const char* name);

// zl_trueapi_store_default_login stores the three texts of the default login and returns true
// when all three were written.
ZL_EXPORT bool zl_trueapi_store_default_login(const char* first, const char* second, const char* third);

// zl_trueapi_get_default_login returns base64(first) "|" base64(second) "|" base64(third) of
// the stored default login, or NULL when it could not be read.
ZL_EXPORT char* zl_trueapi_get_default_login(void);

// zl_trueapi_default_login_exists returns true when the record |name| (may be empty) exists.
ZL_EXPORT bool zl_trueapi_default_login_exists(const char* name);

// zl_trueapi_delete_default_login returns true when the stored default login was deleted.
ZL_EXPORT bool zl_trueapi_delete_default_login(void);

// zl_getappdatapath returns "" (no path is handed out).
ZL_EXPORT char* zl_getappdatapath(void);

// zl_read_file takes a |path|, reads nothing and returns "".
ZL_EXPORT char* zl_read_file(const char* path);

// zl_write_file takes a |path| and its |contents| and writes nothing.
ZL_EXPORT void zl_write_file(const char* path, const char* contents);

// zl_zlvt_supported returns false: this build has no such reader.
ZL_EXPORT bool zl_zlvt_supported(void);

// zl_zlvt_store_data ignores its five texts and returns false.
ZL_EXPORT bool zl_zlvt_store_data(const char* text1, const char* text2, const char* text3, const char* text4,
                                  const char* text5);

// zl_zlvt_has_data returns false.
ZL_EXPORT bool zl_zlvt_has_data(void);

// zl_zlvt_verify_user ignores its five texts and returns "".
ZL_EXPORT char* zl_zlvt_verify_user(const char* text1, const char* text2, const char* text3, const char* text4,
                                    const char* text5);

// zl_zlvt_verify_file_contents ignores |contents| and returns false.
ZL_EXPORT bool zl_zlvt_verify_file_contents(const char* contents);

// zl_zlvt_setup_if does nothing.
ZL_EXPORT void zl_zlvt_setup_if(void);

// zl_validity_supported returns true when a sensor with a fingerprint database is attached.
ZL_EXPORT bool zl_validity_supported(void);

// zl_validity_store_data shows the swipe dialog with |title|, |prompt| and |cancelCaption| (""
// or NULL keeps the dialog's own text) until the user cancels or closes it. It returns true only
// when the dialog released |defaultLogin| back unchanged; no fingerprint is captured during the
// dialog, so it returns false, and nothing is stored. An empty |defaultLogin| returns false at
// once.
ZL_EXPORT bool zl_validity_store_data(const char* defaultLogin, const char* title, const char* prompt,
                                      const char* cancelCaption);

// zl_validity_has_data returns true when the sensor's database holds the product's data.
ZL_EXPORT bool zl_validity_has_data(void);

// zl_validity_verify_user shows the swipe dialog (|ignored| is not used) and returns the
// default login that it released, or "" when nothing was released; no fingerprint is captured
// during the dialog, so it returns "" once the user cancels or closes it.
ZL_EXPORT char* zl_validity_verify_user(const char* ignored, const char* title, const char* prompt,
                                        const char* cancelCaption);

// zl_winbio_supported returns true when the system's biometric service is usable and a
// fingerprint unit is present.
ZL_EXPORT bool zl_winbio_supported(void);

// zl_winbio_store_data seals |defaultLogin| into the per-user unlock file after a fingerprint
// match in the swipe dialog (|title|, |prompt|, |cancelCaption|; "" keeps the dialog's text).
// It returns true when the login was stored.
ZL_EXPORT bool zl_winbio_store_data(const char* defaultLogin, const char* title, const char* prompt,
                                    const char* cancelCaption);

// zl_winbio_has_data returns true when a stored default login file exists.
ZL_EXPORT bool zl_winbio_has_data(void);

// zl_winbio_verify_user returns the stored default login after a fingerprint match in the
// swipe dialog (|ignored| is not used), or "" when nothing was released.
ZL_EXPORT char* zl_winbio_verify_user(const char* ignored, const char* title, const char* prompt,
                                      const char* cancelCaption);

// zl_winbio_delete_default_login removes the stored default login and hand-off files. It
// returns true, whether or not there was anything to remove.
ZL_EXPORT bool zl_winbio_delete_default_login(void);

// ---- Desktop services ---------------------------------------------------------------------

// zl_GetStringResource returns the localised interface text |stringId| in UTF-8 (|languageTag|
// is not used), or "" when the text or the resource library is missing.
ZL_EXPORT char* zl_GetStringResource(const char* languageTag, int stringId);

// zl_GetImageResource returns base64 of the PNG image whose id is the low 16 bits of |imageId|
// (|languageTag| is not used), or "" when the image or the resource library is missing.
ZL_EXPORT char* zl_GetImageResource(const char* languageTag, int imageId);

// zl_GetAdditionalToolbarImages returns the toolbar library's item images for |toolbarArg| and
// |languageTag| (NULL means "en-US"): per item three base64 PNG fields, all joined by ",". It
// returns "" when the toolbar library is not reachable or has no items.
ZL_EXPORT char* zl_GetAdditionalToolbarImages(int toolbarArg, const char* languageTag);

// zl_AdditionalToolbarImagesClick passes |toolbarArg| to the toolbar library's click hook and
// returns its answer, or 0 when the toolbar library is not reachable.
ZL_EXPORT int zl_AdditionalToolbarImagesClick(int toolbarArg);

// zl_ZLShowZephlockSearch asks the toolbar library to show its search for |toolbarArg| in
// |languageTag| (NULL means "en-US") and returns its answer, or -1 when the toolbar library is
// not reachable.
ZL_EXPORT int zl_ZLShowZephlockSearch(int toolbarArg, const char* languageTag);

// zl_ZLSearchCoordinates hands the toolbar library the search rectangle {x, y, x + width,
// y + height} for |toolbarArg| and |languageTag| (NULL means "en-US") and returns its answer,
// or -1 when the toolbar library is not reachable.
ZL_EXPORT int zl_ZLSearchCoordinates(int toolbarArg, const char* languageTag, int x, int y, int width, int height);

// zl_omnikey_supported returns true when a smart card module reports a token present.
ZL_EXPORT bool zl_omnikey_supported(void);

// zl_omnikey_get_public_key logs in to the card with |pin| and returns its public key text, or
// "".
ZL_EXPORT char* zl_omnikey_get_public_key(const char* pin);

// zl_omnikey_encrypt encrypts |data| with the card's key (login with |pin|) and returns base64 of
// the ciphertext, or "".
ZL_EXPORT char* zl_omnikey_encrypt(const char* data, const char* pin);

// zl_omnikey_decrypt decrypts the base64 |ciphertext| with the card's key (login with |pin|) and
// returns the plaintext, or "".
ZL_EXPORT char* zl_omnikey_decrypt(const char* ciphertext, const char* pin);

// zl_ZLGetIdleTimeTicks returns the milliseconds since the user's last input.
ZL_EXPORT int zl_ZLGetIdleTimeTicks(void);

// ---- Delivery of bus messages to script -----------------------------------------------------

// zl_setusingctypes switches delivery of bus messages to the queue that zl_get_javascript_message
// drains. Call it before zl_StartNamedPipeServer; it cannot be undone.
ZL_EXPORT void zl_setusingctypes(void);

// zl_get_javascript_message returns the oldest queued bus message text (UTF-8), waiting for one
// when the queue is empty and the wake event exists. It returns NULL when there is nothing to
// return now (no wake event, after zl_close_javascript_message_handle, or a spurious wake);
// callers just call again.
ZL_EXPORT char* zl_get_javascript_message(void);

// zl_winbio_has_fingerprints returns true when the current user has enrolled fingerprints.
ZL_EXPORT bool zl_winbio_has_fingerprints(void);

// zl_winbio_launch_enrollment opens the system's fingerprint enrolment panel.
ZL_EXPORT void zl_winbio_launch_enrollment(void);

// zl_launch_importer starts the desktop application's importer and returns true when it was
// started, false when the application is not installed or did not start.
ZL_EXPORT bool zl_launch_importer(void);

// zl_close_javascript_message_handle wakes a reader waiting in zl_get_javascript_message (it
// returns NULL) and stops later calls from waiting; queued messages are still returned.
ZL_EXPORT void zl_close_javascript_message_handle(void);

// ---- Wi-Fi profile exchange ---------------------------------------------------------------

// zl_wlan_works returns true when the wireless service is usable and the Wi-Fi key tool exists.
ZL_EXPORT bool zl_wlan_works(void);

// zl_wlan_pull_csv returns the machine's Wi-Fi profiles as a vault CSV ("url,extra,name" and a
// line per profile); when nothing can be read it is the header line alone.
ZL_EXPORT char* zl_wlan_pull_csv(void);

// zl_wlan_push turns the Wi-Fi notes in |importText| back into the machine's profiles. It
// reports nothing.
ZL_EXPORT void zl_wlan_push(const char* importText);

// zl_wlan_has_exe returns true when the Wi-Fi key tool exists.
ZL_EXPORT bool zl_wlan_has_exe(void);

// zl_run_file opens the file at |path| (UTF-8) with the program the system associates with it.
// It reports nothing.
ZL_EXPORT void zl_run_file(const char* path);

// zl_pbkdf2 derives 32 bytes with PBKDF2-HMAC-SHA-256 from the base64 |password| and |salt| with
// |iterations| rounds and returns them as 64 lower-case hex digits (|unused| is ignored). It
// returns "" when |iterations| is negative (0 counts as 1).
ZL_EXPORT char* zl_pbkdf2(const char* password, const char* salt, int iterations, int unused);

// ---- Sign-on bus ----------------------------------------------------------------------------

// Values of a notification (ASONotify, the client callback). Three reserved pointer-sized fields
// that every writer sets to zero, then data0 .. data9: NUL-terminated UTF-16 strings or NULL
// (NULL means the value is absent; an empty string is present). The strings belong to whoever
// filled the record. ASONotify("login") with data2 "1" replaces data1, data3 and data4 by new
// strings that the caller owns afterwards and releases with zl_free (the old pointers are not
// freed).
typedef struct ASONotifyData {
  uintptr_t reserved1;
  uintptr_t reserved2;
  uintptr_t reserved3;
  zl_wchar* data0;
  zl_wchar* data1;
  zl_wchar* data2;
  zl_wchar* data3;
  zl_wchar* data4;
  zl_wchar* data5;
  zl_wchar* data6;
  zl_wchar* data7;
  zl_wchar* data8;
  zl_wchar* data9;
} ASONotifyData;

// Result of a bus function that takes the bus's lock when the lock could not be taken within
// 3,000 ms (a holder that hangs); nothing was read or changed. ASONumClients answers -1 instead.
#define ASO_ERROR_LOCK_TIMEOUT 69

// The client callback receives the |action| and the |values| (data0 .. data4 at most) in new
// strings that it owns and releases, each with zl_free. It runs on a bus thread; its result is
// not used.
typedef int32_t (*ASOClientCallback)(const zl_wchar* action, ASONotifyData* values);
// The notify callback gets the two texts of a "showballoon" (or "changemasterpasswordack" and
// its data0); they stay the bus's. It runs on a bus thread.
typedef void (*ASONotifyCallbackFn)(const zl_wchar* first, const zl_wchar* second);
// The process-message callback sees a received |message| (|bytesReceived| bytes) whose action
// the bus does not handle itself, and may write a reply of up to 8,192 bytes into |reply|,
// setting |*replyLength|. Its result is not used. It runs on a bus thread.
typedef bool (*ASOProcessMsgCallback)(const zl_wchar* message, uint32_t bytesReceived, void* reply,
                                      uint32_t* replyLength);
// The start-up callback is called once in the life of the process: (0, 1) when the listener came
// up, (1, 0) when 3,000 ms passed first.
typedef void (*ASOStartupCallback)(int32_t failed, int32_t succeeded);

// ASOSetupGlobals names the bus's lock |mutexName| and its table |dataName| for this process
// instead of "DEFAULT_ASO_MUTEX" and "DEFAULT_ASO_SHARED_DATA". It keeps the pointers, not
// copies: both strings must outlive the process's use of the bus. Call it before anything else.
ZL_EXPORT void ASOSetupGlobals(const zl_wchar* mutexName, const zl_wchar* dataName);

// ASOServiceInitialize starts the bus's global side in the system service (session 0):
// |reserved| is ignored, |callback| receives notifications, |partner| is stored as the partner
// flag. It returns 0, 1 (already initialised), 2 (caller is not the system account), 3 (not in
// session 0), 4 to 6 (a session table cannot be made), 7 (no listener thread), 69 or 999.
ZL_EXPORT int32_t ASOServiceInitialize(void* reserved, ASOClientCallback callback, uint8_t partner);

// ASOServiceUninitialize stops the service side and closes its tables. It returns 0, 8 (caller
// is not the system account), 9 (not in session 0), 69 or 999.
//
// It waits until every bus thread of the process has ended, including receive threads that are
// inside a client, notify or process-message callback. A callback must therefore not block on
// the thread that calls this function (for example by waiting for it through a synchronous
// proxy or a lock it holds). On Windows, messages sent to that thread with SendMessage are
// handled while it waits, so a callback may send to a window of the uninitialising thread.
ZL_EXPORT int32_t ASOServiceUninitialize(void);

// ASOInitialize joins the bus as a client under |name| (1 to 100 characters; the bus makes it
// unique), with |callback| for notifications and |partner| as the partner flag. It returns 0,
// 10 (already initialised), 11 (name NULL, empty or too long), 12 (no table), 13 (table full),
// 14 (no listener thread), 69 or 999.
ZL_EXPORT int32_t ASOInitialize(const zl_wchar* name, ASOClientCallback callback, uint8_t partner);

// ASOInitializeWithCallback is ASOInitialize that also reports start-up to |startup| once (see
// ASOStartupCallback); the failure report needs the calling thread to dispatch window messages
// on Windows. Success is reported on the bus's pipe-server thread once the caller is
// registered, with no bus lock held; failure is reported by a timer of the calling thread after
// 3,000 ms. It returns what ASOInitialize returns, or 999.
ZL_EXPORT int32_t ASOInitializeWithCallback(const zl_wchar* name, ASOClientCallback callback, uint8_t partner,
                                            ASOStartupCallback startup);

// ASOUninitialize leaves the bus (a process that never joined gets 0). It returns 0,
// 16 (no table open), 17 (own name not in the table), 69 or 999.
//
// It waits until every bus thread of the process has ended, including receive threads that are
// inside a client, notify or process-message callback. A callback must therefore not block on
// the thread that calls this function (for example by waiting for it through a synchronous
// proxy or a lock it holds). On Windows, messages sent to that thread with SendMessage are
// handled while it waits, so a callback may send to a window of the uninitialising thread.
ZL_EXPORT int32_t ASOUninitialize(void);

// ASONotify sends the notification |action| with |values| (may be NULL) to every participant.
// It returns 0, 21 to 38 (refused; see the bus's notification rules), 69 or 999. For "login"
// with data2 "1" it replaces data1, data3 and data4 in |values| (see ASONotifyData).
ZL_EXPORT int32_t ASONotify(const zl_wchar* action, ASONotifyData* values);

// ASONotifySimple is ASONotify with the ten values |data0| .. |data9| given one by one (each
// may be NULL); it copies them and frees what ASONotify allocates. It returns ASONotify's code.
ZL_EXPORT int32_t ASONotifySimple(const zl_wchar* action, const zl_wchar* data0, const zl_wchar* data1,
                                  const zl_wchar* data2, const zl_wchar* data3, const zl_wchar* data4,
                                  const zl_wchar* data5, const zl_wchar* data6, const zl_wchar* data7,
                                  const zl_wchar* data8, const zl_wchar* data9);

// ASONotifyClient sends the message text |message| to the one participant |target|. It returns
// 0, 40 (no table), 41 (|target| NULL), 42, 43 (no send job or thread), 69 or 999.
ZL_EXPORT int32_t ASONotifyClient(const zl_wchar* target, const zl_wchar* message);

// ASONotifyClientThreaded is exported as the same entry point as ASONotifyClient.
ZL_EXPORT int32_t ASONotifyClientThreaded(const zl_wchar* target, const zl_wchar* message);

// ASONumClients returns the number of registered participants (the service counts session 0),
// or -1 when no table is open or the lock could not be taken.
ZL_EXPORT int32_t ASONumClients(void);

// ASOGetInfo copies the last login's user name into |userName| (room for 255 characters) and its
// password, in its encrypted hand-off form, into |password| (room for 510 characters). Nothing
// is allocated. It returns 0, 45 (service: no table for session 0), 46 (client: no table), 69 or
// 999.
ZL_EXPORT int32_t ASOGetInfo(zl_wchar* userName, zl_wchar* password);

// ASONotifyCallback sets the notify callback (NULL switches it off). It returns 0, or 999.
ZL_EXPORT int32_t ASONotifyCallback(ASONotifyCallbackFn callback);

// ASOLIBSetProcessMsgCallback sets the process-message callback (NULL removes it).
ZL_EXPORT void ASOLIBSetProcessMsgCallback(ASOProcessMsgCallback callback);

// ASOEnableLogging does nothing; the bus keeps no log.
ZL_EXPORT void ASOEnableLogging(void);

// ---- Component module -----------------------------------------------------------------------

// NSGetModule stores the component module in |*result| for the older hosts (|componentManager|
// and |location| are not used) and returns 0, or 0x80004003 when |result| is NULL and
// 0x8007000E when memory ran out (|*result| is then NULL).
ZL_EXPORT uint32_t NSGetModule(void* componentManager, void* location, void** result);
// NSModule is the address of the module record (a data export) that newer hosts read.
extern ZL_EXPORT_DATA const void* const NSModule;

#ifdef __cplusplus
}
#endif

#endif  // ZLXPCOM_H_
