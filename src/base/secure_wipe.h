// Wiping of buffers that held keys, passwords or plaintext, done so the compiler cannot drop it.
// Base layer: the cryptography, the bus, the host and the platform layer all wipe secrets.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace zl::base {

void WipeBytes(void* p, size_t n);

inline void WipeString(std::string& s) { WipeBytes(&s[0], s.size()); }

inline void WipeU16(std::u16string& s) {
  if (!s.empty()) WipeBytes(&s[0], s.size() * sizeof(char16_t));
}

template <class T>
void WipeVector(std::vector<T>& v) {
  WipeBytes(v.data(), v.size() * sizeof(T));
}

// A byte string that wipes itself when it goes away.
class SecureBytes : public std::string {
 public:
  using std::string::string;
  SecureBytes(const std::string& s) : std::string(s) {}
  // Takes over the buffer of a plain string (a conversion's result, say) and wipes what the source
  // keeps: a short string's bytes stay in its inline buffer after a move.
  SecureBytes(std::string&& s) : std::string(std::move(s)) { WipeBytes(&s[0], s.capacity()); }
  SecureBytes(const SecureBytes&) = default;
  SecureBytes& operator=(const SecureBytes&) = default;
  // A move copies and then wipes the source: moving a short string would leave its bytes in the
  // source's inline buffer.
  SecureBytes(SecureBytes&& other) : std::string(other) { other.Wipe(); }
  SecureBytes& operator=(SecureBytes&& other) {
    if (this != &other) {
      WipeString(*this);
      std::string::operator=(other);
      other.Wipe();
    }
    return *this;
  }
  ~SecureBytes() { WipeString(*this); }
  void Wipe() {
    WipeString(*this);
    clear();
  }
};

}  // namespace zl::base
