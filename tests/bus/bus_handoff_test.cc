/*
 * Checks how a login is kept in the shared table: values are encrypted under the table's own key,
 * stored as base64 text in fixed fields, and read back by decrypting them. The lower tests call
 * Encrypt and Decrypt directly, and the others go through setpassword and the matching getters on
 * a local table. The key has to be written into the table before setpassword is called. Failures
 * are recognised by a false result and, for the direct calls, by the code in the captured log. The
 * last tests cover the derived hashes and the random keys.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "bus/bus_log.h"
#include "bus/handoff.h"
#include "bus/message_format.h"
#include "bus/sha_digest.h"
#include "bus/shared_table.h"
#include "crypto/codecs.h"
#include "crypto/rijndael.h"

namespace zl::bus {
namespace {

// 64 hex characters, which decode to the 32 bytes of an AES-256 key.
const std::string kKey = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";

std::string g_lines;
// Appends, so a search sees every line logged since the capture began, not just the last one.
void Capture(const std::string& line, int) { g_lines += line; }

struct LogCapture {
  LogCapture() {
    g_lines.clear();
    SetLogSink(&Capture);
  }
  // A destructor also runs when an ASSERT leaves the test early, so the sink does not stay
  // installed for later tests.
  ~LogCapture() { SetLogSink(nullptr); }
};

TEST(Handoff, EncryptPadsAWholeBlockAndRoundTrips) {
  for (size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 100u}) {
    std::string plain(n, 'p');
    for (size_t i = 0; i < n; ++i) plain[i] = static_cast<char>('a' + i % 26);
    std::string text;
    ASSERT_TRUE(Encrypt(kKey, reinterpret_cast<const unsigned char*>(plain.data()), n, &text));
    // Padding is always added, even to whole blocks: 15 bytes take one block, 16 take two and 100
    // take seven. An empty input still gives one block.
    size_t blocks = n / 16 + 1;
    EXPECT_EQ(crypto::base64Decode(text).size(), blocks * 16) << n;
    crypto::SecureBytes back;
    ASSERT_TRUE(Decrypt(kKey, text, &back));
    EXPECT_EQ(std::string(back), plain);
  }
  std::string text;
  ASSERT_TRUE(Encrypt(kKey, reinterpret_cast<const unsigned char*>("0123456789abcdef"), 16, &text));
  // 16 bytes are padded to 32, and base64 turns those into 11 groups of 4 characters.
  EXPECT_EQ(text.size(), 44u);
}

struct KeyCase {
  std::string key;
  int encryptCode, decryptCode;
};

// A key of the wrong length and a key of 64 characters with a non-hex one among them have separate
// codes, and Encrypt and Decrypt have their own sets.
TEST(Handoff, BadKeysAndTextsFailWithTheirCodes) {
  const KeyCase cases[] = {
      {std::string(63, 'A'), 55, 58},
      {std::string(65, 'A'), 55, 58},
      {std::string(63, 'A') + "g", 56, 59},
      {"", 55, 58},
  };
  for (const auto& c : cases) {
    LogCapture cap;
    std::string text;
    EXPECT_FALSE(Encrypt(c.key, reinterpret_cast<const unsigned char*>("x"), 1, &text));
    EXPECT_NE(g_lines.find("Encrypt error=" + std::to_string(c.encryptCode)), std::string::npos) << g_lines;
    crypto::SecureBytes out;
    EXPECT_FALSE(Decrypt(c.key, "AAAAAAAAAAAAAAAAAAAAAA==", &out));
    EXPECT_NE(g_lines.find("Decrypt error=" + std::to_string(c.decryptCode)), std::string::npos) << g_lines;
  }
  // None of these decodes to a positive whole number of 16-byte blocks: the first gives no bytes,
  // and AAAA gives three.
  for (const char* bad : {"", "AAAA", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}) {
    LogCapture cap;
    crypto::SecureBytes out;
    EXPECT_FALSE(Decrypt(kKey, bad, &out)) << bad;
    EXPECT_NE(g_lines.find("Decrypt error=60"), std::string::npos);
  }
}

// A stored value opened under another key (a damaged table, another bus's key): the padding is
// checked whole, so the reader gets a failure rather than a garbage password. The format has no
// integrity check, so a wrong key still passes about once in 256 tries; a check of the last byte
// alone passed about once in 16.
TEST(Handoff, AWrongKeyRarelyYieldsAPassword) {
  const std::string otherKey = "F0E0D0C0B0A090807060504030201000F0E0D0C0B0A090807060504030201000";
  std::string otherBytes;
  crypto::hexDecode(otherKey, &otherBytes);
  int opened = 0, lastByteCheckWouldOpen = 0;
  for (int i = 0; i < 400; ++i) {
    std::string plain = "password-" + std::to_string(i);
    std::string text;
    ASSERT_TRUE(Encrypt(kKey, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), &text));
    crypto::SecureBytes out;
    if (Decrypt(otherKey, text, &out)) opened++;
    std::string raw = crypto::base64Decode(text);
    std::string garbage(raw.size(), '\0');
    unsigned char chain[16] = {};
    crypto::CRijndael aes;
    // Decrypts once more without any padding check, to count what a test of the last byte alone
    // would let through. Each password is shorter than 16 bytes, so there is a single block.
    aes.setKey(reinterpret_cast<const unsigned char*>(otherBytes.data()), chain, 32, 16);
    aes.decryptData(reinterpret_cast<const unsigned char*>(raw.data()), reinterpret_cast<unsigned char*>(&garbage[0]),
                    raw.size(), crypto::CRijndael::ECB);
    if (static_cast<unsigned char>(garbage.back()) <= 16) lastByteCheckWouldOpen++;
  }
  // 400 tries at 1 in 256 give about 1.6 on average. The weaker check accepts 17 of 256 byte
  // values, about 27 in 400, so both bounds leave room for chance.
  EXPECT_LE(opened, 4);
  EXPECT_GE(lastByteCheckWouldOpen, 10);
}

TEST(Handoff, NothingLoggedCarriesTheSecret) {
  LogCapture cap;
  ASOSharedData t{};
  WriteField(t.aesKey, Utf8ToUtf16(kKey));
  setpassword(t, u"hunter2-secret", std::u16string(64, u'h'), std::u16string(64, u'k'));
  std::u16string out;
  // This cannot be decrypted, so getenckey fails and anything logged on that path is searched for
  // secrets too.
  WriteField(t.encEncKey, u"!!!!");
  EXPECT_FALSE(getenckey(t, &out));
  EXPECT_EQ(g_lines.find("hunter2"), std::string::npos);
  EXPECT_EQ(g_lines.find(kKey), std::string::npos);
}

TEST(Handoff, StoreAndReadBackTheLogin) {
  ASOSharedData t{};
  WriteField(t.aesKey, GetRandomAESKey());
  std::u16string hash(64, u'a'), key(64, u'b');
  setpassword(t, u"p\u00e4ss w\u00f6rd", hash, key);
  // 64 characters are padded to 80 bytes, which base64 writes as 108 characters.
  EXPECT_EQ(ReadField(t.encPasswordHash).size(), 108u);
  EXPECT_EQ(ReadField(t.encEncKey).size(), 108u);
  std::u16string pw, h, k;
  ASSERT_TRUE(getpassword(t, &pw));
  ASSERT_TRUE(getpasswordhash(t, &h));
  ASSERT_TRUE(getenckey(t, &k));
  EXPECT_EQ(pw, u"p\u00e4ss w\u00f6rd");
  EXPECT_EQ(h, hash);
  EXPECT_EQ(k, key);

  // An empty password leaves the field empty instead of storing an encrypted padding block.
  // Reading it succeeds with an empty result, so callers must use the return value to tell this
  // from a failure.
  setpassword(t, u"", u"", u"");
  EXPECT_TRUE(ReadField(t.encPassword).empty());
  ASSERT_TRUE(getpassword(t, &pw));
  EXPECT_TRUE(pw.empty());
}

TEST(Handoff, PasswordTooLongForItsFieldIsStoredEmpty) {
  ASOSharedData t{};
  WriteField(t.aesKey, GetRandomAESKey());
  // 367 UTF-8 bytes still fit (496 characters of text); 368 would need 512 of the 509.
  std::u16string fits = std::u16string(183, u'\u00e9') + u"a";  // 367 bytes
  // 183 two-byte letters and one a are 367 bytes, padded to 368 and written as 492 characters.
  setpassword(t, fits, u"", u"");
  std::u16string back;
  ASSERT_TRUE(getpassword(t, &back));
  EXPECT_EQ(back, fits);
  // 368 bytes are already whole blocks, so padding adds 16 more; the resulting 384 bytes need 512
  // characters.
  std::u16string wide(184, u'\u00e9');  // 368 bytes
  for (auto& c : t.encPasswordHash) c = u'Z';  // a neighbour that must stay untouched
  t.encPasswordHash[129] = 0;
  setpassword(t, wide, u"", u"");
  // The field still held the previous password, so it has to be cleared, or readers would go on
  // getting the old login.
  EXPECT_TRUE(ReadField(t.encPassword).empty());
  ASSERT_TRUE(getpassword(t, &back));
  EXPECT_TRUE(back.empty());
  std::u16string many(254, u'\u20ac');  // 762 bytes, the most a login can carry
  setpassword(t, many, u"", u"");
  EXPECT_TRUE(ReadField(t.encPassword).empty());
  EXPECT_EQ(t.reserved2, 0);
}

TEST(Handoff, StoredValuesThatDoNotDecryptAreRefused) {
  ASOSharedData t{};
  WriteField(t.aesKey, GetRandomAESKey());
  setpassword(t, u"pw", std::u16string(64, u'h'), u"");
  ASOSharedData other = t;
  WriteField(other.aesKey, GetRandomAESKey());  // a different key: padding garbage or text
  std::u16string out;
  WriteField(t.encPassword, u"AAAA");  // not whole blocks
  EXPECT_FALSE(getpassword(t, &out));
  // 65 characters encrypt to the same 108 characters as 64 do, so the stored length cannot show
  // the excess. The value decrypts properly and is refused for its length afterwards.
  std::u16string longHash = EncryptField(std::u16string(65, u'h'), ReadField(t.aesKey));
  WriteField(t.encPasswordHash, longHash);
  EXPECT_FALSE(getpasswordhash(t, &out));
}

TEST(Handoff, Derivations) {
  // Case and blanks in the user name do not count, so both spellings give the same key.
  EXPECT_EQ(DeriveEncKey("Ann Smith", "pw"), DeriveEncKey("annsmith", "pw"));
  EXPECT_EQ(DeriveEncKey("annsmith", "pw"), Sha256Hex("annsmithpw"));
  EXPECT_EQ(DeriveLoginHash("Ann Smith", "pw"), Sha256Hex(Sha256Hex("annsmithpw") + "pw"));
  // Only ASCII letters fold: bytes of other characters stay.
  EXPECT_EQ(DeriveEncKey("\xc3\x89X", "p"), Sha256Hex("\xc3\x89xp"));
  std::u16string partner = GetPartnerPassword(u"Ann", u"pw", u"desk_ZLUNIQUE_1_2");
  std::string k = DeriveEncKey("Ann", "pw");
  // The partner's unique suffix is dropped, leaving desk as the name, and the key derived from the
  // login serves as its password. Another partner name therefore gives another result.
  EXPECT_EQ(Utf16ToUtf8(partner), DeriveLoginHash("desk", k));
  EXPECT_NE(partner, GetPartnerPassword(u"Ann", u"pw", u"other_ZLUNIQUE_1_2"));
}

TEST(Handoff, RandomKeysAreUpperHexAndDiffer) {
  std::set<std::u16string> seen;
  for (int i = 0; i < 50; ++i) {
    std::u16string k = GetRandomAESKey();
    ASSERT_EQ(k.size(), 64u);
    for (char16_t c : k) EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
    seen.insert(k);
  }
  // A set drops duplicates, so 50 entries mean that no key was repeated.
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace zl::bus
