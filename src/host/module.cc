// The component module record and its entry points.
#include "zlxpcom.h"

extern "C" {

extern ZL_EXPORT_DATA const void* const NSModule;
const void* const NSModule = nullptr;

ZL_EXPORT uint32_t NSGetModule(void*, void*, void** result) {
  if (result) *result = nullptr;
  return 0x80004005u;
}

}  // extern "C"
