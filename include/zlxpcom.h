/* ZLXPCOM public C interface.
 *
 * zl_* functions: every char* result is allocated with the library's C heap and owned by the
 * caller, who releases it with zl_free exactly once. C strings in are NUL-terminated; NULL is
 * taken as the empty string. Results that hold text are cut at their first NUL byte.
 *
 * ASO* functions: the sign-on bus. Wide strings are NUL-terminated UTF-16 (zl_wchar).
 */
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

/* zl_free releases a string returned by any zl_* function. NULL is allowed. */
ZL_EXPORT void zl_free(void* p);
ZL_EXPORT char* zl_encrypt(const char*, const char*);
ZL_EXPORT char* zl_decrypt(const char*, const char*);
ZL_EXPORT char* zl_encryptcbc(const char*, const char*);
ZL_EXPORT char* zl_decryptcbc(const char*, const char*);
ZL_EXPORT bool zl_iscbcencrypted(const char*);
ZL_EXPORT char* zl_xCryptoHash(const char*);
ZL_EXPORT char* zl_xCryptoSHA256(const char*);
ZL_EXPORT char* zl_xCryptoBin2Hex(const char*);
ZL_EXPORT char* zl_xCryptoHex2Bin(const char*);
ZL_EXPORT char* zl_xCryptoEncrypt(const char*, const char*);
ZL_EXPORT char* zl_xCryptoDecrypt(const char*, const char*);
ZL_EXPORT char* zl_xCryptoEncryptCBC(const char*, const char*);
ZL_EXPORT char* zl_xCryptoDecryptCBC(const char*, const char*);
ZL_EXPORT char* zl_xCryptoRSAGenerateKeys(void);
ZL_EXPORT char* zl_xCryptoRSAGeneratePublic(const char*);
ZL_EXPORT char* zl_xCryptoRSAEncrypt(const char*, const char*);
ZL_EXPORT char* zl_xCryptoRSADecrypt(const char*, const char*);
ZL_EXPORT char* zl_xCryptoRSASign(const char*, const char*);
ZL_EXPORT bool zl_xCryptoRSAVerify(const char*, const char*, const char*);
ZL_EXPORT char* zl_xGenerateKeys(const char*);
ZL_EXPORT char* zl_protect_data(const char*);
ZL_EXPORT char* zl_unprotect_data(const char*);
ZL_EXPORT bool zl_StartNamedPipeServer(void);
ZL_EXPORT bool zl_SendNamedPipeMessage(const char*, const char*);
ZL_EXPORT bool zl_SendNamedPipeMessageToAll(const char*);
ZL_EXPORT int zl_NamedPipeNumClients(void);
ZL_EXPORT bool zl_trueapi_supported(void);
ZL_EXPORT bool zl_trueapi_store_hash(const char*, const char*);
ZL_EXPORT char* zl_trueapi_get_hash(const char*);
ZL_EXPORT bool zl_trueapi_store_default_login(const char*, const char*, const char*);
ZL_EXPORT char* zl_trueapi_get_default_login(void);
ZL_EXPORT bool zl_trueapi_default_login_exists(const char*);
ZL_EXPORT bool zl_trueapi_delete_default_login(void);
ZL_EXPORT char* zl_getappdatapath(void);
ZL_EXPORT char* zl_read_file(const char*);
ZL_EXPORT void zl_write_file(const char*, const char*);
ZL_EXPORT bool zl_zlvt_supported(void);
ZL_EXPORT bool zl_zlvt_store_data(const char*, const char*, const char*, const char*, const char*);
ZL_EXPORT bool zl_zlvt_has_data(void);
ZL_EXPORT char* zl_zlvt_verify_user(const char*, const char*, const char*, const char*, const char*);
ZL_EXPORT bool zl_zlvt_verify_file_contents(const char*);
ZL_EXPORT void zl_zlvt_setup_if(void);
ZL_EXPORT bool zl_validity_supported(void);
ZL_EXPORT bool zl_validity_store_data(const char*, const char*, const char*, const char*);
ZL_EXPORT bool zl_validity_has_data(void);
ZL_EXPORT char* zl_validity_verify_user(const char*, const char*, const char*, const char*);
ZL_EXPORT bool zl_winbio_supported(void);
ZL_EXPORT bool zl_winbio_store_data(const char*, const char*, const char*, const char*);
ZL_EXPORT bool zl_winbio_has_data(void);
ZL_EXPORT char* zl_winbio_verify_user(const char*, const char*, const char*, const char*);
ZL_EXPORT bool zl_winbio_delete_default_login(void);
ZL_EXPORT char* zl_GetStringResource(const char*, int);
ZL_EXPORT char* zl_GetImageResource(const char*, int);
ZL_EXPORT char* zl_GetAdditionalToolbarImages(int, const char*);
ZL_EXPORT int zl_AdditionalToolbarImagesClick(int);
ZL_EXPORT int zl_ZLShowZephlockSearch(int, const char*);
ZL_EXPORT int zl_ZLSearchCoordinates(int, const char*, int, int, int, int);
ZL_EXPORT bool zl_omnikey_supported(void);
ZL_EXPORT char* zl_omnikey_get_public_key(const char*);
ZL_EXPORT char* zl_omnikey_encrypt(const char*, const char*);
ZL_EXPORT char* zl_omnikey_decrypt(const char*, const char*);
ZL_EXPORT int zl_ZLGetIdleTimeTicks(void);
ZL_EXPORT void zl_setusingctypes(void);
ZL_EXPORT char* zl_get_javascript_message(void);
ZL_EXPORT bool zl_winbio_has_fingerprints(void);
ZL_EXPORT void zl_winbio_launch_enrollment(void);
ZL_EXPORT bool zl_launch_importer(void);
ZL_EXPORT void zl_close_javascript_message_handle(void);
ZL_EXPORT bool zl_wlan_works(void);
ZL_EXPORT char* zl_wlan_pull_csv(void);
ZL_EXPORT void zl_wlan_push(const char*);
ZL_EXPORT bool zl_wlan_has_exe(void);
ZL_EXPORT void zl_run_file(const char*);
ZL_EXPORT char* zl_pbkdf2(const char*, const char*, int, int);

/* ---- Sign-on bus ------------------------------------------------------------------------ */

/* Values of a notification (ASONotify, the client callback). Three reserved pointer-sized fields
 * that every writer sets to zero, then data0 .. data9: NUL-terminated UTF-16 strings or NULL
 * (NULL means the value is absent; an empty string is present). The strings belong to whoever
 * filled the record. ASONotify("login") with data2 "1" replaces data1, data3 and data4 by new
 * strings from malloc that the caller owns afterwards (the old pointers are not freed). */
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

/* Result of a bus export when the bus's lock could not be taken within 3,000 ms (a holder that
 * hangs); nothing was read or changed. ASONumClients answers -1 instead. */
#define ASO_ERROR_LOCK_TIMEOUT 69

/* The client callback receives the action and the values in strings allocated with malloc; the
 * callback owns them and releases each with free(). It runs on a bus thread. */
typedef int32_t (*ASOClientCallback)(const zl_wchar* action, ASONotifyData* values);
typedef void (*ASONotifyCallbackFn)(const zl_wchar* first, const zl_wchar* second);
typedef bool (*ASOProcessMsgCallback)(const zl_wchar* message, uint32_t bytesReceived, void* reply,
                                      uint32_t* replyLength);
typedef void (*ASOStartupCallback)(int32_t failed, int32_t succeeded);

ZL_EXPORT void ASOSetupGlobals(const zl_wchar* mutexName, const zl_wchar* dataName);
ZL_EXPORT int32_t ASOServiceInitialize(void* reserved, ASOClientCallback callback, uint8_t partner);
ZL_EXPORT int32_t ASOServiceUninitialize(void);
ZL_EXPORT int32_t ASOInitialize(const zl_wchar* name, ASOClientCallback callback, uint8_t partner);
ZL_EXPORT int32_t ASOInitializeWithCallback(const zl_wchar* name, ASOClientCallback callback, uint8_t partner,
                                            ASOStartupCallback startup);
ZL_EXPORT int32_t ASOUninitialize(void);
ZL_EXPORT int32_t ASONotify(const zl_wchar* action, ASONotifyData* values);
ZL_EXPORT int32_t ASONotifySimple(const zl_wchar* action, const zl_wchar* d0, const zl_wchar* d1,
                                  const zl_wchar* d2, const zl_wchar* d3, const zl_wchar* d4,
                                  const zl_wchar* d5, const zl_wchar* d6, const zl_wchar* d7,
                                  const zl_wchar* d8, const zl_wchar* d9);
ZL_EXPORT int32_t ASONotifyClient(const zl_wchar* target, const zl_wchar* message);
/* ASONotifyClientThreaded is exported as the same entry point as ASONotifyClient. */
ZL_EXPORT int32_t ASONotifyClientThreaded(const zl_wchar* target, const zl_wchar* message);
ZL_EXPORT int32_t ASONumClients(void);
ZL_EXPORT int32_t ASOGetInfo(zl_wchar* userName, zl_wchar* password);
ZL_EXPORT int32_t ASONotifyCallback(ASONotifyCallbackFn callback);
ZL_EXPORT void ASOLIBSetProcessMsgCallback(ASOProcessMsgCallback callback);
ZL_EXPORT void ASOEnableLogging(void);

/* ---- Component module ------------------------------------------------------------------- */

/* NSGetModule(componentManager, location, result): the older hosts' entry point. */
ZL_EXPORT uint32_t NSGetModule(void* componentManager, void* location, void** result);
/* NSModule: address of the module record (a data export). */
extern ZL_EXPORT_DATA const void* const NSModule;

#ifdef __cplusplus
}
#endif

#endif /* ZLXPCOM_H_ */
