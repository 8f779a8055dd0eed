/* The public header as a C program sees it: it must compile as C99 and link against the library.
 * Exits 0 when a few calls behave as the header's comments say. */
#include <stdio.h>
#include <string.h>

#include "zlxpcom.h"

static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

int main(void) {
  char* digest = zl_xCryptoSHA256("abc");
  check(digest && strcmp(digest, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD") == 0,
        "zl_xCryptoSHA256(\"abc\")");
  zl_free(digest);
  check(zl_xCryptoSHA256(NULL) == NULL, "zl_xCryptoSHA256(NULL) is NULL");
  zl_free(NULL);

  bool cbc = zl_iscbcencrypted("!x");
  check(cbc, "zl_iscbcencrypted(\"!x\")");
  check(zl_winbio_delete_default_login(), "zl_winbio_delete_default_login()");

  ASONotifyData values;
  memset(&values, 0, sizeof values);
  check(sizeof values.data0 == sizeof(void*), "ASONotifyData holds pointers");
  check(ASO_ERROR_LOCK_TIMEOUT == 69, "ASO_ERROR_LOCK_TIMEOUT");
  check(NSModule != NULL, "NSModule");

  /* Every declaration names a real entry point (the linker checks the addresses). */
  void (*const entry_points[])(void) = {
      (void (*)(void))zl_encrypt,      (void (*)(void))zl_pbkdf2,        (void (*)(void))zl_wlan_push,
      (void (*)(void))ASONotifySimple, (void (*)(void))ASOGetInfo,       (void (*)(void))NSGetModule,
      (void (*)(void))ASOSetupGlobals, (void (*)(void))ASOEnableLogging, (void (*)(void))zl_run_file,
  };
  for (size_t i = 0; i < sizeof entry_points / sizeof entry_points[0]; ++i)
    check(entry_points[i] != NULL, "entry point");
  return failures == 0 ? 0 : 1;
}
