// Watches the heap for copies of a secret that are freed without being wiped. A program that
// links freed_secrets.cc gets an operator new and delete of its own (every C++ allocation of the
// program, the library's included): while a watch is open, every block freed is searched for
// the secret (its UTF-8 and its UTF-16 form, less the first unit, which clearing zeroes) before it
// goes back to the heap. Every block starts zeroed, so a search finds only what the program wrote
// into the block, never what the heap left there from an earlier block.
#pragma once

#include <cstddef>
#include <string>

namespace zl::test {

class FreedSecrets {
 public:
  // Watches for |secret| (at least 8 units, at most 200) from now on; one watch at a time.
  explicit FreedSecrets(const std::u16string& secret);
  ~FreedSecrets();
  FreedSecrets(const FreedSecrets&) = delete;
  FreedSecrets& operator=(const FreedSecrets&) = delete;

  // Blocks freed since the watch began with the secret still in them.
  size_t Count() const;
};

}  // namespace zl::test
