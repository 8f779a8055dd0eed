// Our own small stand-in for the browser component system's types and string helpers.
// The library never links against the host's glue: it carries the few shapes it needs
// (status codes, ids, the narrow host string, the runtime's string allocators) itself, with the
// same in-memory meaning the host gives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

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

// The narrow host string. Methods receive it by reference and fill it; it owns its bytes and
// may hold any byte, NUL included.
class nsACString {
 public:
  const std::string& str() const { return data_; }
  std::string& str() { return data_; }
  void Assign(const char* data, size_t n) { data_.assign(data, n); }
  void Assign(const std::string& s) { data_ = s; }
  void Truncate() { data_.clear(); }
  bool IsEmpty() const { return data_.empty(); }

 private:
  std::string data_;
};

// A host string living on the caller's stack, managed by the four container helpers below.
class nsCStringContainer : public nsACString {};

constexpr uint32_t PR_UINT32_MAX = 0xFFFFFFFFu;

// Initialises an empty string. Always succeeds here.
nsresult NS_CStringContainerInit(nsCStringContainer& container);
// Assigns |length| bytes of |data|; PR_UINT32_MAX means up to the terminating NUL. A null
// |data| assigns the empty string.
nsresult NS_CStringSetData(nsACString& str, const char* data, uint32_t length = PR_UINT32_MAX);
// Stores a pointer to the string's bytes (NUL-terminated, never null) in |*data| and returns
// the length.
uint32_t NS_CStringGetData(const nsACString& str, const char** data, PRBool* terminated = nullptr);
// Releases the string's bytes, wiping them first: host strings carry passwords and plaintext.
void NS_CStringContainerFinish(nsCStringContainer& container);

// The host runtime's string allocators. Strings handed out as `string out` come from these and go back
// through PL_strfree.
char* PL_strdup(const char* s);
char* PL_strndup(const char* s, uint32_t max);
void PL_strfree(char* s);

// The whole content of a host string (any bytes), read through the string functions only.
inline std::string ReadHostString(const nsACString& s) {
  const char* data = nullptr;
  uint32_t n = NS_CStringGetData(s, &data);
  return std::string(data ? data : "", data ? n : 0);
}
// Replaces a host string's content with |value| (any bytes) through the string functions only.
inline void AssignHostString(nsACString& s, const std::string& value) {
  NS_CStringSetData(s, value.data(), static_cast<uint32_t>(value.size()));
}

// Copies |s| into a PL_strdup'd string, cut at its first NUL like every C string out.
char* DupString(const std::string& s);

}  // namespace zl::host
