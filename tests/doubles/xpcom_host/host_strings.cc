// The host's narrow strings, laid out and kept the host's own way, deliberately unlike the
// library's: a string object is a handle whose data pointer has a header (length, capacity,
// magic) just before the bytes, kept on the runtime's heap (host_heap.cc). A string object the
// host did not make, or one used after it was finished, is recorded as a violation.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "xpcom_host.h"

namespace {

// ---- the host's strings ------------------------------------------------------------------
constexpr uint32_t kStringMagic = 0x53545248u;  // the header before every string's bytes
constexpr uint32_t kLiveHandle = 0x48444C45u;   // an initialised string object
constexpr uint32_t kDeadHandle = 0xDEADDEADu;   // a finished one

struct StringHeader {
  uint32_t length;
  uint32_t capacity;  // bytes available after the header, the NUL included
  uint32_t magic;
  uint32_t reserved;
};

// What a caller's xpcomhost_cstring holds.
struct Handle {
  uint32_t state;
  uint32_t flags;
  char* data;  // just past a StringHeader
  uint64_t unused[2];
};
static_assert(sizeof(Handle) <= sizeof(xpcomhost_cstring), "the caller's storage holds the handle");

struct EmptyString {
  StringHeader header{0, 1, kStringMagic, 0};
  char data[8] = {0};
} emptyString;

StringHeader* HeaderOf(char* data) { return reinterpret_cast<StringHeader*>(data) - 1; }

Handle* Checked(const void* object, const char* who) {
  if (!object) {
    xpcomhost_Violation((std::string(who) + ": null string object").c_str());
    return nullptr;
  }
  auto* h = static_cast<Handle*>(const_cast<void*>(object));
  if (h->state == kDeadHandle) {
    xpcomhost_Violation((std::string(who) + ": string object used after it was finished").c_str());
    return nullptr;
  }
  if (h->state != kLiveHandle || !h->data || HeaderOf(h->data)->magic != kStringMagic) {
    xpcomhost_Violation((std::string(who) + ": string object the host did not make").c_str());
    return nullptr;
  }
  return h;
}

void ReleaseData(Handle* h) {
  if (h->data && h->data != emptyString.data) {
    std::memset(h->data, 0, HeaderOf(h->data)->capacity);
    xpcomhost_Free(HeaderOf(h->data), "string release");
  }
  h->data = emptyString.data;
}

}  // namespace

extern "C" {

XPCOM_HOST_API uint32_t NS_CStringContainerInit(xpcomhost_cstring* container) {
  if (!container) return 0x80070057u;  // invalid argument
  std::memset(container, 0, sizeof *container);
  auto* h = reinterpret_cast<Handle*>(container);
  h->state = kLiveHandle;
  h->data = emptyString.data;
  return 0;
}

XPCOM_HOST_API uint32_t NS_CStringSetData(xpcomhost_cstring* str, const char* data, uint32_t length) {
  Handle* h = Checked(str, "NS_CStringSetData");
  if (!h) return 0x80004005u;
  size_t n = !data ? 0 : length == UINT32_MAX ? std::strlen(data) : length;
  size_t capacity = (n + 1 + 15) / 16 * 16;
  auto* header = static_cast<StringHeader*>(xpcomhost_Alloc(sizeof(StringHeader) + capacity));
  if (!header) return 0x8007000Eu;
  *header = {static_cast<uint32_t>(n), static_cast<uint32_t>(capacity), kStringMagic, 0};
  char* bytes = reinterpret_cast<char*>(header + 1);
  if (n) std::memcpy(bytes, data, n);
  std::memset(bytes + n, 0, capacity - n);
  ReleaseData(h);
  h->data = bytes;
  return 0;
}

XPCOM_HOST_API uint32_t NS_CStringGetData(const xpcomhost_cstring* str, const char** data, int32_t* terminated) {
  Handle* h = Checked(str, "NS_CStringGetData");
  if (terminated) *terminated = 1;
  if (!h) {
    if (data) *data = emptyString.data;
    return 0;
  }
  if (data) *data = h->data;
  return HeaderOf(h->data)->length;
}

XPCOM_HOST_API void NS_CStringContainerFinish(xpcomhost_cstring* container) {
  Handle* h = Checked(container, "NS_CStringContainerFinish");
  if (!h) return;
  ReleaseData(h);
  h->state = kDeadHandle;
  h->data = nullptr;
}

}  // extern "C"
