#include "freed_secrets.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "text/utf.h"

namespace zl::test {
namespace {

// Each block carries its size in front, so that a plain delete knows how much to search.
constexpr size_t kHeader = 16;
constexpr size_t kMaxSecret = 600;

std::atomic<bool> g_watching{false};
std::atomic<size_t> g_found{0};
// Fixed buffers: the search itself must not allocate.
unsigned char g_utf8[kMaxSecret];
size_t g_utf8Size = 0;
unsigned char g_utf16[kMaxSecret];
size_t g_utf16Size = 0;

bool Holds(const unsigned char* block, size_t size, const unsigned char* needle, size_t n) {
  if (n == 0 || size < n) return false;
  for (size_t i = 0; i + n <= size; ++i)
    if (block[i] == needle[0] && std::memcmp(block + i, needle, n) == 0) return true;
  return false;
}

void* Allocate(size_t size) {
  auto* raw = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (!raw) return nullptr;
  std::memcpy(raw, &size, sizeof size);
  // A new block starts zeroed: the heap may hand back memory that held the secret before (a copy
  // released unwiped outside the watch), and a block is answerable only for what was written
  // into it, so that is all its search at release may see.
  std::memset(raw + kHeader, 0, size);
  return raw + kHeader;
}

void Release(void* p) {
  if (!p) return;
  auto* raw = static_cast<unsigned char*>(p) - kHeader;
  if (g_watching.load()) {
    size_t size;
    std::memcpy(&size, raw, sizeof size);
    auto* block = static_cast<const unsigned char*>(p);
    // Searched without its first unit: clearing a string only zeroes that one, and a cleared copy
    // is as unwiped as an untouched one.
    if (Holds(block, size, g_utf8 + 1, g_utf8Size - 1) || Holds(block, size, g_utf16 + 2, g_utf16Size - 2))
      g_found.fetch_add(1);
  }
  std::free(raw);
}

}  // namespace

FreedSecrets::FreedSecrets(const std::u16string& secret) {
  {
    // Gone before the watch begins.
    std::string utf8 = text::Utf16ToUtf8(secret);
    size_t wide = secret.size() * sizeof(char16_t);
    if (secret.size() < 8 || utf8.size() > kMaxSecret || wide > kMaxSecret) std::abort();
    std::memcpy(g_utf8, utf8.data(), utf8.size());
    g_utf8Size = utf8.size();
    std::memcpy(g_utf16, secret.data(), wide);
    g_utf16Size = wide;
  }
  g_found.store(0);
  g_watching.store(true);
}

FreedSecrets::~FreedSecrets() { g_watching.store(false); }

size_t FreedSecrets::Count() const { return g_found.load(); }

}  // namespace zl::test

void* operator new(size_t size) {
  if (void* p = zl::test::Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return zl::test::Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return zl::test::Allocate(size); }
void operator delete(void* p) noexcept { zl::test::Release(p); }
void operator delete[](void* p) noexcept { zl::test::Release(p); }
void operator delete(void* p, size_t) noexcept { zl::test::Release(p); }
void operator delete[](void* p, size_t) noexcept { zl::test::Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { zl::test::Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { zl::test::Release(p); }
