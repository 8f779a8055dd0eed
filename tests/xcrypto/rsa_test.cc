// RSA keys, OAEP, signatures and the wrapped private key through the C exports. One key pair
// is generated per binary (Keys()).
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <gtest/gtest.h>

#include <string>

#include "crypto/codecs.h"
#include "xcrypto_support.h"
#include "zlxpcom.h"

namespace zl::test {
namespace {

// Drives the RSA exports with hex texts: key shape, OAEP, signatures, keys that do not load, and
// the private key wrapped under an AES key. Most tests share the pair from Keys(); the wrapped-key
// tests ask for a new pair, and the vector tests read their keys from files. Each failure has a
// fixed answer that the tests pin: no string, false, or an empty public key. IsUpperHex, which
// also rejects empty text and an odd digit count, checks the form of the key texts before they are
// used further.
bool IsUpperHex(const std::string& s) {
  return !s.empty() && s.size() % 2 == 0 && s.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

TEST(RsaKeys, GeneratedPairShape) {
  const SharedKeys& k = Keys();
  ASSERT_TRUE(IsUpperHex(k.privateKeyText));
  ASSERT_TRUE(IsUpperHex(k.publicKeyText));
  // The library's own reading of the DER: PKCS #8, 2048-bit modulus, exponent 17.
  CryptoPP::RSA::PrivateKey priv;
  // BERDecode reads from a Crypto++ buffered source, so the DER bytes are queued first.
  CryptoPP::ByteQueue q;
  std::string der = BytesOfHex(k.privateKeyText);
  q.Put(reinterpret_cast<const unsigned char*>(der.data()), der.size());
  priv.BERDecode(q);
  EXPECT_EQ(priv.GetModulus().BitCount(), 2048u);
  EXPECT_EQ(priv.GetPublicExponent(), CryptoPP::Integer(17));
  CryptoPP::AutoSeededRandomPool rng;
  EXPECT_TRUE(priv.Validate(rng, 3));  // primes tested, key consistent
  EXPECT_EQ(Take(zl_xCryptoRSAGeneratePublic(k.privateKeyText.c_str())), k.publicKeyText);
  // Lower case is the same key.
  std::string lower = k.privateKeyText;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(Take(zl_xCryptoRSAGeneratePublic(lower.c_str())), k.publicKeyText);
}

TEST(RsaKeys, OaepRoundTripsUpTo214Bytes) {
  const SharedKeys& k = Keys();
  for (size_t n : {1u, 16u, 100u, 214u}) {
    std::string plainHex = HexOf(std::string(n, static_cast<char>('a' + n % 26)));
    auto cipher = Take(zl_xCryptoRSAEncrypt(k.publicKeyText.c_str(), plainHex.c_str()));
    ASSERT_TRUE(cipher) << n;
    // A ciphertext is as long as the modulus: 256 bytes, or 512 digits.
    EXPECT_EQ(cipher->size(), 512u);
    EXPECT_NE(Take(zl_xCryptoRSAEncrypt(k.publicKeyText.c_str(), plainHex.c_str())), cipher);  // randomised
    EXPECT_EQ(Take(zl_xCryptoRSADecrypt(k.privateKeyText.c_str(), cipher->c_str())), plainHex) << n;
  }
  // One byte over the limit of 256 - 2 * 20 - 2 = 214 is refused, not cut or split.
  EXPECT_EQ(Take(zl_xCryptoRSAEncrypt(k.publicKeyText.c_str(), HexOf(std::string(215, 'x')).c_str())), std::nullopt);
}

TEST(RsaKeys, DecryptRefusesWrongLengthsAndDamage) {
  const SharedKeys& k = Keys();
  auto cipher = Take(zl_xCryptoRSAEncrypt(k.publicKeyText.c_str(), "53656372657421"));
  ASSERT_TRUE(cipher);
  std::string flipped = *cipher;
  // Picks a digit that differs from the present one, so the ciphertext has really changed.
  flipped[100] = flipped[100] == '0' ? '1' : '0';
  // The third case keeps the length at 256 bytes but shifts the value by one byte, so a length
  // check alone would not catch it.
  const std::string cases[] = {
      cipher->substr(0, 510),         // 255 bytes
      *cipher + "00",                 // 257 bytes
      "00" + cipher->substr(0, 510),  // 256 bytes, different value
      flipped,
      std::string(512, 'F'),  // above the modulus
      "",
      "zz",
  };
  for (const auto& c : cases)
    EXPECT_EQ(Take(zl_xCryptoRSADecrypt(k.privateKeyText.c_str(), c.c_str())), std::nullopt) << c.size();
  // The public key text is no private key.
  EXPECT_EQ(Take(zl_xCryptoRSADecrypt(k.publicKeyText.c_str(), cipher->c_str())), std::nullopt);
}

TEST(RsaKeys, SignAndVerify) {
  const SharedKeys& k = Keys();
  const std::string message = HexOf("the message to sign");
  auto sig = Take(zl_xCryptoRSASign(k.privateKeyText.c_str(), message.c_str()));
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->size(), 512u);
  EXPECT_EQ(Take(zl_xCryptoRSASign(k.privateKeyText.c_str(), message.c_str())), sig);  // PKCS #1 v1.5 is deterministic
  EXPECT_TRUE(zl_xCryptoRSAVerify(k.publicKeyText.c_str(), sig->c_str(), message.c_str()));
  std::string other = message;
  // Digit 1 is the low half of the first byte: "t" is 74, so the byte becomes 70, a single changed
  // character.
  other[1] = other[1] == '0' ? '1' : '0';
  EXPECT_FALSE(zl_xCryptoRSAVerify(k.publicKeyText.c_str(), sig->c_str(), other.c_str()));
  EXPECT_FALSE(zl_xCryptoRSAVerify(k.publicKeyText.c_str(), message.c_str(), sig->c_str()));  // swapped
  EXPECT_FALSE(zl_xCryptoRSAVerify(k.publicKeyText.c_str(), sig->substr(0, 510).c_str(), message.c_str()));
  // A leading zero byte leaves the signature's numeric value alone but makes it 257 bytes long,
  // and the exact length is required.
  EXPECT_FALSE(zl_xCryptoRSAVerify(k.publicKeyText.c_str(), ("00" + *sig).c_str(), message.c_str()));
  EXPECT_FALSE(zl_xCryptoRSAVerify(k.privateKeyText.c_str(), sig->c_str(), message.c_str()));
  // An empty message is neither signed nor verified, even with a good key.
  EXPECT_EQ(Take(zl_xCryptoRSASign(k.privateKeyText.c_str(), "")), std::nullopt);
  EXPECT_FALSE(zl_xCryptoRSAVerify(k.publicKeyText.c_str(), sig->c_str(), ""));
}

// Keys that do not load: every operation answers its failure value and nothing crashes.
TEST(RsaKeys, HostileKeyTexts) {
  const SharedKeys& k = Keys();
  const std::string priv = k.privateKeyText, pub = k.publicKeyText;
  // The order matters: the loop below knows by position which entry loads.
  const std::string badKeys[] = {
      "",
      "zz",
      priv.substr(0, priv.size() - 2),  // truncated DER
      priv.substr(0, 40),
      priv + "00",  // oversized: bytes after the structure
      priv + "0",   // odd length: the lone digit is dropped, so this one loads
      "30820122",
      std::string(600, 'A'),
  };
  const std::string message = HexOf("message");
  for (size_t i = 0; i < sizeof badKeys / sizeof badKeys[0]; ++i) {
    const std::string& key = badKeys[i];
    // Entry 5 is the one with the extra lone digit. Adding or moving an entry before it means
    // changing this index.
    bool loads = i == 5;
    auto pubOut = Take(zl_xCryptoRSAGeneratePublic(key.c_str()));
    // Unlike the other string exports, this one reports failure with an empty string.
    ASSERT_TRUE(pubOut) << i;  // never NULL
    EXPECT_EQ(*pubOut, loads ? pub : "") << i;
    EXPECT_EQ(Take(zl_xCryptoRSASign(key.c_str(), message.c_str())).has_value(), loads) << i;
  }
  // Valid private key text is refused here as well, and "3000" is a well-formed but empty DER
  // sequence.
  const std::string badPublic[] = {"", "zz", pub.substr(0, pub.size() - 2), pub + "00", priv, "3000"};
  // The signature is good, so a false from the verify calls below can only come from the key.
  auto sig = Take(zl_xCryptoRSASign(priv.c_str(), message.c_str()));
  ASSERT_TRUE(sig);
  for (const auto& key : badPublic) {
    EXPECT_EQ(Take(zl_xCryptoRSAEncrypt(key.c_str(), message.c_str())), std::nullopt);
    EXPECT_FALSE(zl_xCryptoRSAVerify(key.c_str(), sig->c_str(), message.c_str()));
  }
  EXPECT_EQ(Take(zl_xCryptoRSAGeneratePublic(nullptr)), "");
  EXPECT_EQ(Take(zl_xCryptoRSAEncrypt(nullptr, nullptr)), std::nullopt);
  EXPECT_EQ(Take(zl_xCryptoRSADecrypt(nullptr, nullptr)), std::nullopt);
  EXPECT_EQ(Take(zl_xCryptoRSASign(nullptr, nullptr)), std::nullopt);
  EXPECT_FALSE(zl_xCryptoRSAVerify(nullptr, nullptr, nullptr));
  EXPECT_EQ(Take(zl_xGenerateKeys(nullptr)), std::nullopt);
}

TEST(WrappedKey, UnwrapsWithXCryptoDecrypt) {
  const std::string keyHex = "8899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF0011223344556677";
  // The result is two base64 parts joined by a bar: the wrapped private key, then the public key.
  // Each part decodes to upper-case hex text, not to raw bytes.
  auto joined = Take(zl_xGenerateKeys(keyHex.c_str()));
  ASSERT_TRUE(joined);
  size_t bar = joined->find('|');
  ASSERT_NE(bar, std::string::npos);
  // A second bar would make the split ambiguous.
  EXPECT_EQ(joined->find('|', bar + 1), std::string::npos);
  std::string wrapped = crypto::base64Decode(joined->substr(0, bar));
  std::string pub = crypto::base64Decode(joined->substr(bar + 1));
  ASSERT_TRUE(IsUpperHex(wrapped));
  ASSERT_TRUE(IsUpperHex(pub));
  // The wrapping key alone is enough to unwrap, because zl_xCryptoDecrypt takes its IV from that
  // key.
  auto framedHex = Take(zl_xCryptoDecrypt(keyHex.c_str(), wrapped.c_str()));
  ASSERT_TRUE(framedHex);
  std::string framed = BytesOfHex(*framedHex);
  // The private key text sits between these two markers inside the encrypted data, and the test
  // must match them exactly to cut it out.
  const std::string open = "ZephlockPrivateKey<", close = ">ZephlockPrivateKey";
  ASSERT_EQ(framed.compare(0, open.size(), open), 0);
  // The subtraction cannot wrap around: both markers are 19 characters, and the assertion above
  // has shown that the text holds at least the opening one.
  ASSERT_EQ(framed.compare(framed.size() - close.size(), close.size(), close), 0);
  std::string priv = framed.substr(open.size(), framed.size() - open.size() - close.size());
  EXPECT_TRUE(IsUpperHex(priv));
  // Deriving the public key from the unwrapped private key ties the two halves of the result
  // together.
  EXPECT_EQ(Take(zl_xCryptoRSAGeneratePublic(priv.c_str())), pub);
  // The wrap is the deterministic xCrypto text of the framed key.
  EXPECT_EQ(Take(zl_xCryptoEncrypt(keyHex.c_str(), HexOf(framed).c_str())), wrapped);
}

TEST(WrappedKey, RefusesKeysThatAreNot32Bytes) {
  const std::string keyHex = "8899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF0011223344556677";
  // These decode to 31, 33, 0 and 0 bytes.
  for (const std::string& k : {keyHex.substr(0, 62), keyHex + "00", std::string("zz"), std::string()})
    EXPECT_EQ(Take(zl_xGenerateKeys(k.c_str())), std::nullopt) << k;
}

TEST(Wycheproof, OaepDecryption) {
  auto rows = ReadVectorFile("rsa_oaep_2048_sha1.txt");
  std::string keyHex;
  int checked = 0;
  for (const auto& r : rows) {
    // A "key" row sets the private key for the rows after it, so the file's row order matters.
    if (r[0] == "key") {
      keyHex = r[1];
      continue;
    }
    const std::string &result = r[1], &msg = r[2], &ct = r[3];
    auto got = Take(zl_xCryptoRSADecrypt(keyHex.c_str(), ct.c_str()));
    // A valid vector with an empty plaintext goes to the other branch, because the export gives no
    // result for it.
    if (result == "valid" && !msg.empty()) {
      std::string upper = msg;
      // The export answers in upper-case hex, so the file's message is brought to the same case.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(got, upper) << "tcId " << r[0];
    } else {
      EXPECT_EQ(got, std::nullopt) << "tcId " << r[0];  // invalid, or an empty plaintext (no result)
    }
    ++checked;
  }
  // Key rows are not counted, so this proves that enough real vectors were read and checked.
  EXPECT_GE(checked, 25);
}

TEST(Wycheproof, Pkcs1Signatures) {
  auto rows = ReadVectorFile("rsa_pkcs1_2048_sha256.txt");
  std::string keyHex;
  int checked = 0;
  for (const auto& r : rows) {
    if (r[0] == "key") {
      keyHex = r[1];
      continue;
    }
    const std::string &result = r[1], &msg = r[2], &sig = r[3];
    // An "acceptable" vector leaves the verdict open, so neither answer is checked and it does not
    // count.
    if (result == "acceptable") continue;
    // The export returns false for an empty message, so a valid signature over one is still
    // expected to fail.
    bool expected = result == "valid" && !msg.empty();
    EXPECT_EQ(zl_xCryptoRSAVerify(keyHex.c_str(), sig.c_str(), msg.c_str()), expected) << "tcId " << r[0];
    ++checked;
  }
  EXPECT_GE(checked, 250);
}

}  // namespace
}  // namespace zl::test
