// The host's narrow strings and its runtime's string allocator, laid out and kept the host's own
// way, deliberately unlike the library's: a string object is a handle whose data pointer has a
// header (length, capacity, magic) just before the bytes, and every block comes from a heap that
// knows its live blocks. Anything the library gets wrong shows up as a recorded violation rather
// than as quiet corruption: a string object the host did not make, a block freed that the heap
// never handed out (or already took back), a block whose guard bytes were overwritten.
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

// ---- the runtime's heap ------------------------------------------------------------------
constexpr uint64_t kBlockCanary = 0x0DDB10C5CAFEF00Dull;
constexpr uint32_t kTailGuard = 0xB0A710ADu;

struct BlockHeader {
  uint64_t canary;
  uint64_t size;
  uint64_t serial;
  uint64_t reserved;  // keeps the bytes 16-aligned
};

std::mutex heapLock;
std::unordered_map<void*, uint64_t> liveBlocks;  // user pointer -> serial
std::unordered_set<void*> freedBlocks;           // given back and not handed out again
uint64_t nextSerial = 1;
int violations = 0;
std::string lastViolation;

void Violation(const std::string& what) {
  std::lock_guard<std::mutex> hold(heapLock);
  ++violations;
  lastViolation = what;
  std::fprintf(stderr, "host double: %s\n", what.c_str());
}

void* HostAlloc(size_t size) {
  auto* block = static_cast<unsigned char*>(std::malloc(sizeof(BlockHeader) + size + sizeof kTailGuard));
  if (!block) return nullptr;
  auto* header = reinterpret_cast<BlockHeader*>(block);
  void* user = block + sizeof(BlockHeader);
  std::memcpy(static_cast<unsigned char*>(user) + size, &kTailGuard, sizeof kTailGuard);
  std::lock_guard<std::mutex> hold(heapLock);
  *header = {kBlockCanary, size, nextSerial++, 0};
  liveBlocks[user] = header->serial;
  freedBlocks.erase(user);
  return user;
}

void HostFree(void* user, const char* who) {
  if (!user) return;
  {
    std::unique_lock<std::mutex> hold(heapLock);
    if (liveBlocks.find(user) == liveBlocks.end()) {
      bool again = freedBlocks.count(user) != 0;
      hold.unlock();
      // Never handed to free(): the block is not ours, or no longer is.
      Violation(std::string(who) + (again ? ": block freed twice" : ": block the host never allocated"));
      return;
    }
    liveBlocks.erase(user);
    freedBlocks.insert(user);
  }
  auto* header = reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(user) - sizeof(BlockHeader));
  uint32_t tail;
  std::memcpy(&tail, static_cast<unsigned char*>(user) + header->size, sizeof tail);
  if (header->canary != kBlockCanary || tail != kTailGuard) Violation(std::string(who) + ": block overrun");
  std::memset(header, 0xDD, sizeof(BlockHeader) + header->size + sizeof kTailGuard);
  std::free(header);
}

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
    Violation(std::string(who) + ": null string object");
    return nullptr;
  }
  auto* h = static_cast<Handle*>(const_cast<void*>(object));
  if (h->state == kDeadHandle) {
    Violation(std::string(who) + ": string object used after it was finished");
    return nullptr;
  }
  if (h->state != kLiveHandle || !h->data || HeaderOf(h->data)->magic != kStringMagic) {
    Violation(std::string(who) + ": string object the host did not make");
    return nullptr;
  }
  return h;
}

void ReleaseData(Handle* h) {
  if (h->data && h->data != emptyString.data) {
    std::memset(h->data, 0, HeaderOf(h->data)->capacity);
    HostFree(HeaderOf(h->data), "string release");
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
  auto* header = static_cast<StringHeader*>(HostAlloc(sizeof(StringHeader) + capacity));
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

XPCOM_HOST_API char* PL_strdup(const char* s) {
  if (!s) s = "";
  size_t n = std::strlen(s);
  auto* p = static_cast<char*>(HostAlloc(n + 1));
  if (p) std::memcpy(p, s, n + 1);
  return p;
}

XPCOM_HOST_API char* PL_strndup(const char* s, uint32_t max) {
  if (!s) s = "";
  size_t n = 0;
  while (n < max && s[n]) ++n;
  auto* p = static_cast<char*>(HostAlloc(n + 1));
  if (!p) return nullptr;
  std::memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

XPCOM_HOST_API void PL_strfree(char* s) { HostFree(s, "PL_strfree"); }

XPCOM_HOST_API long xpcomhost_LiveBlocks() {
  std::lock_guard<std::mutex> hold(heapLock);
  return static_cast<long>(liveBlocks.size());
}

XPCOM_HOST_API int xpcomhost_Violations() {
  std::lock_guard<std::mutex> hold(heapLock);
  return violations;
}

XPCOM_HOST_API const char* xpcomhost_LastViolation() {
  static thread_local std::string copy;
  std::lock_guard<std::mutex> hold(heapLock);
  copy = lastViolation;
  return copy.c_str();
}

}  // extern "C"
