/* A program of another project built against an installed zlxpcom (through pkg-config or
 * find_package), calling a few exports and checking their results.
 *   consumer          the checks; prints "ok" and exits 0 when every one holds
 *   consumer wlan     prints whether the library finds the Wi-Fi key tool ("true"/"false")
 *   consumer version  (Windows) prints the file version of the ZLXPCOM.dll it loaded */
#include <stdio.h>
#include <string.h>
#include <zlxpcom.h>

#if defined(_WIN32)
#include <windows.h>
#endif

static int failures = 0;

static void expect(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "consumer: %s\n", what);
    failures++;
  }
}

static int checks(void) {
  const char* key = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  char* digest = zl_xCryptoSHA256("abc");
  expect(digest && strcmp(digest, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD") == 0,
         "SHA-256 of abc");
  zl_free(digest);

  char* sealed = zl_encrypt(key, "installed text");
  char* opened = sealed ? zl_decrypt(key, sealed) : NULL;
  expect(sealed && strcmp(sealed, "installed text") != 0, "ECB text differs from the plain text");
  expect(opened && strcmp(opened, "installed text") == 0, "ECB round trip");
  zl_free(opened);
  zl_free(sealed);

  expect(zl_encrypt("short", "x") == NULL, "a short key is refused");
  if (failures) return 1;
  printf("ok\n");
  return 0;
}

#if defined(_WIN32)
static int version(void) {
  HMODULE module = NULL;
  wchar_t path[MAX_PATH];
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          (LPCWSTR)(void*)zl_free, &module) ||
      !GetModuleFileNameW(module, path, MAX_PATH))
    return 1;
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  static unsigned char info[16384];
  VS_FIXEDFILEINFO* fixed = NULL;
  UINT len = 0;
  if (size == 0 || size > sizeof(info) || !GetFileVersionInfoW(path, 0, size, info) ||
      !VerQueryValueW(info, L"\\", (void**)&fixed, &len) || !fixed)
    return 1;
  printf("%u.%u.%u\n", (unsigned)HIWORD(fixed->dwFileVersionMS), (unsigned)LOWORD(fixed->dwFileVersionMS),
         (unsigned)HIWORD(fixed->dwFileVersionLS));
  return 0;
}
#endif

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "wlan") == 0) {
    printf("%s\n", zl_wlan_has_exe() ? "true" : "false");
    return 0;
  }
#if defined(_WIN32)
  if (argc > 1 && strcmp(argv[1], "version") == 0) return version();
#endif
  return checks();
}
