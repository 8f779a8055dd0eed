#include "host/xpcom_glue.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <mutex>
#include <type_traits>

#include "platform/dynamic_library.h"

namespace zl::host {

// Our own containers, as only our own functions see them.
struct OwnStrings {
  // Marks an initialised container of ours. A host's string object never starts with it: the
  // value is not a canonical address, so it is no pointer either.
  static constexpr uint64_t kTag = 0x5A4C4F574E535452ull;

  static void Init(nsCStringContainer& c) {
    c.tag_ = kTag;
    c.data_ = nullptr;
    c.length_ = 0;
  }
  // The container behind |s|, or null when |s| is not an initialised container of ours.
  static nsCStringContainer* Own(const nsACString& s) {
    static_assert(std::is_standard_layout<nsCStringContainer>::value, "the tag must come first");
    uint64_t first;
    std::memcpy(&first, &s, sizeof first);
    if (first != kTag) return nullptr;
    return const_cast<nsCStringContainer*>(static_cast<const nsCStringContainer*>(&s));
  }
  static void Release(nsCStringContainer& c) {
    if (c.data_) {
      crypto::WipeBytes(c.data_, c.length_);
      std::free(c.data_);
    }
    c.data_ = nullptr;
    c.length_ = 0;
  }
  static void Finish(nsCStringContainer& c) {
    Release(c);
    c.tag_ = 0;
  }
  static bool Assign(nsCStringContainer& c, const char* data, size_t n) {
    if (n >= PR_UINT32_MAX) return false;
    char* copy = nullptr;
    if (n > 0) {
      copy = static_cast<char*>(std::malloc(n + 1));
      if (!copy) return false;
      std::memcpy(copy, data, n);
      copy[n] = '\0';
    }
    Release(c);
    c.data_ = copy;
    c.length_ = static_cast<uint32_t>(n);
    return true;
  }
  static const char* Data(const nsCStringContainer& c) { return c.data_ ? c.data_ : ""; }
  static uint32_t Length(const nsCStringContainer& c) { return c.length_; }
};

nsresult NS_CStringContainerInit(nsCStringContainer& container) {
  OwnStrings::Init(container);
  return NS_OK;
}

nsresult NS_CStringSetData(nsACString& str, const char* data, uint32_t length) {
  nsCStringContainer* own = OwnStrings::Own(str);
  if (!own) return NS_ERROR_FAILURE;
  size_t n = !data ? 0 : length == PR_UINT32_MAX ? std::strlen(data) : length;
  return OwnStrings::Assign(*own, data, n) ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

uint32_t NS_CStringGetData(const nsACString& str, const char** data, PRBool* terminated) {
  const nsCStringContainer* own = OwnStrings::Own(str);
  if (data) *data = own ? OwnStrings::Data(*own) : "";
  if (terminated) *terminated = 1;
  return own ? OwnStrings::Length(*own) : 0;
}

void NS_CStringContainerFinish(nsCStringContainer& container) {
  if (!OwnStrings::Own(container)) return;
  OwnStrings::Finish(container);
}

// A container that was never finished still gives its bytes back.
nsCStringContainer::~nsCStringContainer() { NS_CStringContainerFinish(*this); }

char* PL_strdup(const char* s) {
  if (!s) s = "";
  size_t n = std::strlen(s);
  char* p = static_cast<char*>(std::malloc(n + 1));
  if (p) std::memcpy(p, s, n + 1);
  return p;
}

char* PL_strndup(const char* s, uint32_t max) {
  if (!s) s = "";
  size_t n = 0;
  while (n < max && s[n]) ++n;
  char* p = static_cast<char*>(std::malloc(n + 1));
  if (!p) return nullptr;
  std::memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

void PL_strfree(char* s) {
  if (s) crypto::WipeBytes(s, std::strlen(s));
  std::free(s);
}

namespace {

constexpr HostStringApi kOwnApi = {NS_CStringContainerInit, NS_CStringSetData, NS_CStringGetData,
                                   NS_CStringContainerFinish, PL_strdup, PL_strndup, PL_strfree};

// The host side's functions: ours until a host adopts the component.
std::atomic<const HostStringApi*> hostSide{&kOwnApi};
// The adapters' result slots on this thread, innermost first.
thread_local const ExportResultSlot* exportSlots = nullptr;

// The functions of whoever made |s|.
const HostStringApi& SideOf(const nsACString& s) {
  return OwnStrings::Own(s) ? kOwnApi : *hostSide.load(std::memory_order_acquire);
}

// |name| from the first of |libraries| that has it, else from the program itself.
template <class Fn>
bool Find(std::initializer_list<const char*> libraries, const char* name, Fn* out) {
  for (const char* library : libraries) {
    if (void* p = platform::DynamicLibrary::FindInProcess(library, name)) {
      *out = reinterpret_cast<Fn>(p);
      return true;
    }
  }
  return false;
}

}  // namespace

bool AdoptHostStringApi() {
  if (UsingHostStringApi()) return true;
  static std::mutex adopting;
  std::lock_guard<std::mutex> hold(adopting);
  if (UsingHostStringApi()) return true;
  // Filled once, then published: a method running on another thread sees either table whole.
  static HostStringApi hostApi;
  HostStringApi found{};
  const auto strings = {ZL_HOST_LIBRARY, ZL_HOST_RUNTIME_LIBRARY};
  const auto allocator = {ZL_HOST_RUNTIME_LIBRARY, ZL_HOST_LIBRARY};
  int stringsFound = Find(strings, "NS_CStringContainerInit", &found.containerInit) +
                     Find(strings, "NS_CStringSetData", &found.setData) +
                     Find(strings, "NS_CStringGetData", &found.getData) +
                     Find(strings, "NS_CStringContainerFinish", &found.containerFinish);
  int allocatorFound = Find(allocator, "PL_strdup", &found.strDup) + Find(allocator, "PL_strndup", &found.strNDup) +
                       Find(allocator, "PL_strfree", &found.strFree);
  if (stringsFound == 4 && allocatorFound == 3) {
    hostApi = found;
    hostSide.store(&hostApi, std::memory_order_release);
    return true;
  }
  void* serviceManager = nullptr;
  bool hostPresent =
      Find({ZL_HOST_LIBRARY}, "NS_GetServiceManager", &serviceManager) || stringsFound > 0 || allocatorFound > 0;
  // No host at all: the component works on our own containers (a test program, a tool).
  if (!hostPresent) return true;
  std::fprintf(stderr,
               "zlxpcom: the host's %s not found (%d of 4 string functions, %d of 3 allocator functions); "
               "the component is not created\n",
               stringsFound < 4 && allocatorFound < 3 ? "string functions and allocator were"
               : stringsFound < 4                     ? "string functions were"
                                                      : "allocator was",
               stringsFound, allocatorFound);
  return false;
}

bool UsingHostStringApi() { return hostSide.load(std::memory_order_acquire) != &kOwnApi; }

ExportResultSlot::ExportResultSlot(char** slot) : slot_(slot), outer_(exportSlots) { exportSlots = this; }
ExportResultSlot::~ExportResultSlot() { exportSlots = outer_; }

bool IsExportResultSlot(char** slot) {
  for (const ExportResultSlot* s = exportSlots; s; s = s->outer_) {
    if (s->slot_ == slot) return true;
  }
  return false;
}

std::string ReadHostString(const nsACString& s) {
  const char* data = nullptr;
  uint32_t n = SideOf(s).getData(s, &data, nullptr);
  return data ? std::string(data, n) : std::string();
}

crypto::SecureBytes ReadHostSecret(const nsACString& s) {
  const char* data = nullptr;
  uint32_t n = SideOf(s).getData(s, &data, nullptr);
  return data ? crypto::SecureBytes(data, n) : crypto::SecureBytes();
}

void AssignHostString(nsACString& s, const char* data, size_t n) {
  // Host strings hold at most 2^32 - 2 bytes; a longer text is not cut silently, it is not set.
  if (n >= PR_UINT32_MAX) return;
  SideOf(s).setData(s, n ? data : "", static_cast<uint32_t>(n));
}

void AssignHostString(nsACString& s, const std::string& value) { AssignHostString(s, value.data(), value.size()); }

char* DupString(const std::string& s, char** slot) {
  const HostStringApi& side = IsExportResultSlot(slot) ? kOwnApi : *hostSide.load(std::memory_order_acquire);
  return side.strNDup(s.c_str(), static_cast<uint32_t>(std::min<size_t>(s.size(), PR_UINT32_MAX - 1)));
}

}  // namespace zl::host
