#include "host/zephlock.h"

namespace zl::host {

zephlock ServiceCore;  // constant-initialised: constexpr constructor, no dynamic init
volatile unsigned char UsingCtypes = 0;

nsresult zephlock::QueryInterface(const nsIID& iid, void** result) {
  if (!result) return NS_ERROR_NO_INTERFACE;
  static const nsIID* const kInterfaces[] = {&kZephlockIID, &kSupportsIID};
  for (const nsIID* known : kInterfaces) {
    if (iid.Equals(*known)) {
      AddRef();
      *result = static_cast<iZephlock*>(this);
      return NS_OK;
    }
  }
  *result = nullptr;
  return NS_ERROR_NO_INTERFACE;
}

uint32_t zephlock::AddRef() { return ++refCount_; }

uint32_t zephlock::Release() {
  --refCount_;
  if (refCount_ > 0) return refCount_;
  refCount_ = 1;  // nothing reached while destroying may release us a second time
  delete this;
  return 0;
}

}  // namespace zl::host
