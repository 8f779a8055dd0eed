// The host's runtime library: its heap, which knows its live blocks, and the runtime's string
// allocator on it (PL_str*). Anything the library gets wrong shows up as a recorded violation
// rather than as quiet corruption: a block freed that the heap never handed out (or already took
// back), a block whose guard bytes were overwritten, and (reported by the component library's
// strings) a string object the host did not make.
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

}  // namespace

extern "C" {

XPCOM_HOST_RUNTIME_API void* xpcomhost_Alloc(size_t size) { return HostAlloc(size); }
XPCOM_HOST_RUNTIME_API void xpcomhost_Free(void* block, const char* who) { HostFree(block, who); }
XPCOM_HOST_RUNTIME_API void xpcomhost_Violation(const char* what) { Violation(what); }

XPCOM_HOST_RUNTIME_API char* PL_strdup(const char* s) {
  if (!s) s = "";
  size_t n = std::strlen(s);
  auto* p = static_cast<char*>(HostAlloc(n + 1));
  if (p) std::memcpy(p, s, n + 1);
  return p;
}

XPCOM_HOST_RUNTIME_API char* PL_strndup(const char* s, uint32_t max) {
  if (!s) s = "";
  size_t n = 0;
  while (n < max && s[n]) ++n;
  auto* p = static_cast<char*>(HostAlloc(n + 1));
  if (!p) return nullptr;
  std::memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

XPCOM_HOST_RUNTIME_API void PL_strfree(char* s) { HostFree(s, "PL_strfree"); }

XPCOM_HOST_RUNTIME_API long xpcomhost_LiveBlocks() {
  std::lock_guard<std::mutex> hold(heapLock);
  return static_cast<long>(liveBlocks.size());
}

XPCOM_HOST_RUNTIME_API int xpcomhost_Violations() {
  std::lock_guard<std::mutex> hold(heapLock);
  return violations;
}

XPCOM_HOST_RUNTIME_API const char* xpcomhost_LastViolation() {
  static thread_local std::string copy;
  std::lock_guard<std::mutex> hold(heapLock);
  copy = lastViolation;
  return copy.c_str();
}

}  // extern "C"
