// The hand-off derivations against digests computed once outside this code base (Python's
// hashlib.sha256(...).hexdigest() over the bytes named in each row), so a fault our SHA-256 and
// our derivation share cannot hide.
#include <gtest/gtest.h>

#include <string>

#include "bus/handoff.h"
#include "bus/message_format.h"

namespace zl::bus {
namespace {

struct Derivation {
  const char* user;      // UTF-8
  const char* password;  // UTF-8
  const char* encKey;    // sha256(user lower-cased (ASCII letters only), blanks removed + password)
  const char* loginHash;  // sha256(encKey + password)
};

const Derivation kDerivations[] = {
    {"Ann Smith", "secret", "02d0b5aaaaeed5ce23cdec3b4c15f3a61c2f6d72d5e2907b44bc33203fb298d1",
     "587f84651fa8866f77315f781c890d34f875eb48ceb097ed281bcdb159c7d5f8"},
    // Bytes of other characters stay as they are: only X folds ("\xc3\x89" + "x" + "p").
    {"\xc3\x89X", "p", "b8b3d86dea0720c68ff0c50783e2942e77bfaf355a1bd7e4d553acb581ba27b2", nullptr},
    {"Zo\xc3\xab \xc3\x9cnal", "p\xc3\xa4ssw\xc3\xb6rd", nullptr,
     "0d24676eb20a76fb15a1c47d0ba57892182c7d1fd6bf45f1b5df45e7a65ca297"},
};

TEST(HandoffFixedVectors, LoginKeyAndHash) {
  for (const Derivation& d : kDerivations) {
    SCOPED_TRACE(d.user);
    if (d.encKey) {
      EXPECT_EQ(DeriveEncKey(d.user, d.password), d.encKey);
    }
    if (d.loginHash) {
      EXPECT_EQ(DeriveLoginHash(d.user, d.password), d.loginHash);
    }
  }
}

// A partner's password: K = encKey(user, password); then sha256(sha256(folded name + K) + K),
// the name being the participant's own name without its "_ZLUNIQUE_..." ending.
TEST(HandoffFixedVectors, PartnerPassword) {
  struct Row {
    const char16_t* user;
    const char16_t* password;
    const char16_t* ownName;
    const char* expected;
  };
  const Row rows[] = {
      {u"Ann", u"pw", u"desk_ZLUNIQUE_1_2", "aaf71afffbbb5c7610600498db4db6f58f4a137bfc5c86d406b79a7b4cb30ec9"},
      {u"ann@example.com", u"S3cret Pw", u"Desk App_ZLUNIQUE_4242_7",
       "0c448efd84b4fca0baa13aee990bbcc65ccbb7160d90cb45ae3fb5460992a9e1"},
  };
  for (const Row& r : rows) EXPECT_EQ(Utf16ToUtf8(GetPartnerPassword(r.user, r.password, r.ownName)), r.expected);
}

}  // namespace
}  // namespace zl::bus
