// Our own small stand-in for the browser component system's types and string helpers.
// The library never links against the host's glue: it carries the few shapes it needs (status
// codes, ids, the interface base) itself, with the same in-memory meaning the host gives them,
// and finds the host's string functions at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "crypto/secure_wipe.h"

namespace zl::host {

using nsresult = uint32_t;
using PRBool = int32_t;  // 32-bit host boolean, non-zero means true

constexpr nsresult NS_OK = 0;
constexpr nsresult NS_ERROR_NO_INTERFACE = 0x80004002u;
constexpr nsresult NS_ERROR_NO_AGGREGATION = 0x80040110u;
constexpr nsresult NS_ERROR_OUT_OF_MEMORY = 0x8007000Eu;
constexpr nsresult NS_ERROR_FAILURE = 0x80004005u;

// A 128-bit component id: one 32-bit, two 16-bit and eight 8-bit fields.
struct nsID {
  uint32_t m0;
  uint16_t m1;
  uint16_t m2;
  uint8_t m3[8];

  // Compared as four 32-bit words, as the host does.
  bool Equals(const nsID& other) const {
    uint32_t a[4], b[4];
    std::memcpy(a, this, sizeof a);
    std::memcpy(b, &other, sizeof b);
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
  }
};
static_assert(sizeof(nsID) == 16, "component ids are 16 bytes");
using nsIID = nsID;
using nsCID = nsID;

constexpr nsIID kSupportsIID = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The base of every interface: the three slots every host object starts with.
class nsISupports {
 public:
  virtual nsresult QueryInterface(const nsIID& iid, void** result) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~nsISupports() = default;
};

// Host strings and the host's allocator.
//
// The narrow host string belongs to whoever made it. Through the component, the host passes its
// own string objects and frees `string` results with its own allocator (on Windows another heap);
// through the zl_* exports, the adapters pass containers of our own and free with our own
// allocator. The method bodies serve both, so they never look inside a host string: they reach it
// only through ReadHostString/AssignHostString and allocate `string` results only with DupString.
//
// The two sides meet on one thread: an export that runs a modal loop (a message box, the swipe
// dialog) lets the host call the component before the export returns. So nothing is decided by
// the thread:
// - a string object is handled by the functions of whoever made it: our own containers carry our
//   marker, every other object is the host's (its functions, once adopted);
// - a `string` result is allocated by the allocator of whoever frees it: the zl_* adapters name
//   their result slots (ExportResultSlot), every other slot is the host's.
// The host's functions are looked up when a host creates the component (AdoptHostStringApi);
// until then, and in a process without a host, the host's side is our own functions, which
// refuse objects that are not our own containers (they read as empty and are left untouched).
//
// No method creates a host string of its own: inside a method, text lives in std::string.

// A host string as the methods see it: an object of the caller's, opaque to us.
class nsACString {
 public:
  nsACString(const nsACString&) = delete;
  nsACString& operator=(const nsACString&) = delete;

 protected:
  nsACString() = default;
  ~nsACString() = default;
};

// Our own host string, living on the caller's stack and managed by our container functions
// below. The exports make these; so do tests that call the methods directly.
class nsCStringContainer final : public nsACString {
 public:
  nsCStringContainer() = default;
  ~nsCStringContainer();

  // Our own view of our own string (the methods never get this type).
  std::string str() const { return data_ ? std::string(data_, length_) : std::string(); }
  bool IsEmpty() const { return length_ == 0; }

 private:
  friend struct OwnStrings;
  uint64_t tag_ = 0;  // set by NS_CStringContainerInit, cleared by NS_CStringContainerFinish
  char* data_ = nullptr;
  uint32_t length_ = 0;
};

constexpr uint32_t PR_UINT32_MAX = 0xFFFFFFFFu;

// Our own implementation of the host's string functions, for our own containers.
//
// Initialises an empty string.
nsresult NS_CStringContainerInit(nsCStringContainer& container);
// Assigns |length| bytes of |data|; PR_UINT32_MAX means up to the terminating NUL. A null
// |data| assigns the empty string. NS_ERROR_FAILURE for an object that is not our container.
nsresult NS_CStringSetData(nsACString& str, const char* data, uint32_t length = PR_UINT32_MAX);
// Stores a pointer to the string's bytes (NUL-terminated, never null) in |*data| and returns
// the length. An object that is not our container reads as empty.
uint32_t NS_CStringGetData(const nsACString& str, const char** data, PRBool* terminated = nullptr);
// Releases the string's bytes, wiping them first: host strings carry passwords and plaintext.
void NS_CStringContainerFinish(nsCStringContainer& container);

// Our own implementation of the runtime's string allocators (the C heap). Strings handed out as
// `string out` on the export path come from these and go back through PL_strfree.
char* PL_strdup(const char* s);
char* PL_strndup(const char* s, uint32_t max);
void PL_strfree(char* s);

// The string functions one side provides, in the host's calling shapes. A side is taken whole:
// the methods themselves only read, fill and allocate, but a host without the rest is not one.
struct HostStringApi {
  nsresult (*containerInit)(nsCStringContainer& container);
  nsresult (*setData)(nsACString& str, const char* data, uint32_t length);
  uint32_t (*getData)(const nsACString& str, const char** data, PRBool* terminated);
  void (*containerFinish)(nsCStringContainer& container);
  char* (*strDup)(const char* s);
  char* (*strNDup)(const char* s, uint32_t max);
  void (*strFree)(char* s);
};

// Looks the host's string functions and allocator up in the running process and makes them the
// host side's. Each function is looked up where hosts keep it: the string functions in the
// host's component library (ZL_HOST_LIBRARY), then its runtime library (ZL_HOST_RUNTIME_LIBRARY),
// the allocator the other way round, each then in the program itself. The string functions and
// the allocator are taken as two groups, each whole. Called when a host creates the component;
// cheap once adopted. Returns false, with a line on the standard error, when a host is present
// (its component library or its service manager is found) but either group is incomplete: the
// component must not then run on our functions, which read the host's strings as empty.
bool AdoptHostStringApi();
// True once the host's functions were adopted.
bool UsingHostStringApi();

// While one of these lives, a `string` result stored through |slot| goes to a zl_* adapter on
// this thread, which frees it with our own allocator (PL_strfree). Adapters nest: a modal loop
// inside one export may reach another.
class ExportResultSlot {
 public:
  explicit ExportResultSlot(char** slot);
  ~ExportResultSlot();
  ExportResultSlot(const ExportResultSlot&) = delete;
  ExportResultSlot& operator=(const ExportResultSlot&) = delete;

 private:
  char** slot_;
  const ExportResultSlot* outer_;
  friend bool IsExportResultSlot(char** slot);
};
bool IsExportResultSlot(char** slot);

// The helpers of the method bodies, on the functions of the string's or the result's side.
//
// The bytes of a host string in (all of them, NUL bytes included).
std::string ReadHostString(const nsACString& s);
// The same in a buffer that wipes itself: for passwords, keys and plaintext.
crypto::SecureBytes ReadHostSecret(const nsACString& s);
// Fills a host string out with |value| (all of its bytes).
void AssignHostString(nsACString& s, const std::string& value);
void AssignHostString(nsACString& s, const char* data, size_t n);
// A `string out` for |slot|: |s| copied with the PL_strndup of the side that frees what |slot|
// receives, cut at its first NUL like every C string out. Null only when the allocation failed.
char* DupString(const std::string& s, char** slot);

}  // namespace zl::host
