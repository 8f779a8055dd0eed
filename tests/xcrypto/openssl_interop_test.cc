// OpenSSL's libcrypto as an independent peer: it reads our keys, ciphertexts and signatures,
// and we read its own.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "crypto/codecs.h"
#include "xcrypto_support.h"
#include "zlxpcom.h"

namespace zl::test {
namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// OpenSSL wants unsigned bytes. The pointer borrows from the string and is good only while that
// string lives unchanged.
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Decodes the hex to DER, reads it as PKCS #8 and converts that into an EVP_PKEY the caller owns.
// The parser advances p past what it consumed, so p standing at the end shows that no bytes follow
// the structure. A failed parse gives a null PKey, which callers must check.
PKey ParsePrivate(const std::string& hex) {
  std::string der = BytesOfHex(hex);
  const unsigned char* p = U(der);
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  EVP_PKEY* key = info ? EVP_PKCS82PKEY(info) : nullptr;
  // The key does not depend on info after the conversion, and freeing a null info is allowed.
  PKCS8_PRIV_KEY_INFO_free(info);
  EXPECT_EQ(p, U(der) + der.size()) << "the whole DER is one PrivateKeyInfo";
  return PKey(key, EVP_PKEY_free);
}

// Same method as ParsePrivate, but one call goes from the DER straight to the key. A null PKey
// means the text did not parse.
PKey ParsePublic(const std::string& hex) {
  std::string der = BytesOfHex(hex);
  const unsigned char* p = U(der);
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  EXPECT_EQ(p, U(der) + der.size()) << "the whole DER is one SubjectPublicKeyInfo";
  return PKey(key, EVP_PKEY_free);
}

// Runs RSA-OAEP in either direction with SHA-1 for both the label hash and MGF1; the two must
// match what the exports use or neither side opens the other's text. Failure gives an empty
// string.
std::string Oaep(EVP_PKEY* key, const std::string& in, bool encrypt) {
  PKeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || (encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) <= 0) return {};
  EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING);
  EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1());
  EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha1());
  size_t n = 0;
  auto run = encrypt ? EVP_PKEY_encrypt : EVP_PKEY_decrypt;
  // With a null output the call only reports how much room is needed. For decryption that is an
  // upper bound, so the second call sets n to the real length and the string is cut to it.
  if (run(ctx.get(), nullptr, &n, U(in), in.size()) <= 0) return {};
  std::string out(n, '\0');
  if (run(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]), &n, U(in), in.size()) <= 0) return {};
  out.resize(n);
  return out;
}

// Makes a SHA-256 signature with the key's default padding, which for RSA is PKCS #1 v1.5. As in
// Oaep, a first call asks for the size and a second one signs; failure gives an empty string.
std::string SignSha256(EVP_PKEY* key, const std::string& msg) {
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t n = 0;
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) <= 0) return {};
  if (EVP_DigestSign(ctx.get(), nullptr, &n, U(msg), msg.size()) <= 0) return {};
  std::string sig(n, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(&sig[0]), &n, U(msg), msg.size()) <= 0) return {};
  sig.resize(n);
  return sig;
}

bool VerifySha256(EVP_PKEY* key, const std::string& sig, const std::string& msg) {
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) <= 0) return false;
  // Only 1 means a match: a mismatch gives 0 and other errors may be negative, so a plain truth
  // test would accept some failures.
  return EVP_DigestVerify(ctx.get(), U(sig), sig.size(), U(msg), msg.size()) == 1;
}

// Encrypts or decrypts with PKCS #7 padding, which OpenSSL applies by default. The key must hold
// 32 bytes and the IV 16, because OpenSSL reads that many without being told their lengths.
std::string AesCbc(const std::string& key, const std::string& iv, const std::string& in, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, U(key), U(iv), encrypt ? 1 : 0) != 1) return {};
  // Padding can add up to one block, so the output needs more room than the input: 16 bytes in
  // give 32 out.
  std::string out(in.size() + 32, '\0');
  int n = 0, m = 0;
  auto* o = reinterpret_cast<unsigned char*>(&out[0]);
  if (EVP_CipherUpdate(ctx.get(), o, &n, U(in), static_cast<int>(in.size())) != 1) return {};
  // The last block goes after the n bytes already written. When decrypting, this is also where bad
  // padding shows up, and the result is then empty.
  if (EVP_CipherFinal_ex(ctx.get(), o + n, &m) != 1) return {};
  out.resize(static_cast<size_t>(n + m));
  return out;
}

// A length of 0 gives an empty string, which the PBKDF2 and hash comparison below relies on for
// its first round.
std::string RandomBytes(size_t n) {
  std::string s(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(&s[0]), static_cast<int>(n));
  return s;
}

// OpenSSL's own RSA key pair in our text forms.
struct PeerKeys {
  // The deleter is a plain function pointer, so it has to be supplied even while the key is still
  // null.
  PKey key{nullptr, EVP_PKEY_free};
  std::string privateKeyText, publicKeyText;
};

// Generates the pair on first use and returns the same one afterwards, since making a 2048-bit key
// is slow. The private key is stored as PKCS #8 and the public key as SubjectPublicKeyInfo, both
// in upper-case hex.
const PeerKeys& Peer() {
  static PeerKeys peer = [] {
    PeerKeys p;
    p.key.reset(EVP_RSA_gen(2048));
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(p.key.get());
    // A null pointer tells i2d to allocate the buffer itself, which then has to be released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    int n = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    p.privateKeyText = HexOf(std::string(reinterpret_cast<char*>(der), static_cast<size_t>(n)));
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO_free(info);
    // Must be null again before the next i2d call, which would otherwise write into the buffer
    // just freed.
    der = nullptr;
    n = i2d_PUBKEY(p.key.get(), &der);
    p.publicKeyText = HexOf(std::string(reinterpret_cast<char*>(der), static_cast<size_t>(n)));
    OPENSSL_free(der);
    return p;
  }();
  return peer;
}

TEST(OpenSslPeer, ParsesOurKeys) {
  PKey priv = ParsePrivate(Keys().privateKeyText);
  PKey pub = ParsePublic(Keys().publicKeyText);
  ASSERT_TRUE(priv && pub);
  EXPECT_EQ(EVP_PKEY_get_base_id(priv.get()), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(priv.get()), 2048);
  // Starting from null makes OpenSSL allocate the number, so the test frees it.
  BIGNUM* e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(pub.get(), OSSL_PKEY_PARAM_RSA_E, &e), 1);
  EXPECT_EQ(BN_get_word(e), 17u);
  BN_free(e);
  // Compares the public parts, which shows that the two texts belong to one pair.
  EXPECT_EQ(EVP_PKEY_eq(priv.get(), pub.get()), 1);
}

TEST(OpenSslPeer, OaepBothWays) {
  PKey priv = ParsePrivate(Keys().privateKeyText);
  PKey pub = ParsePublic(Keys().publicKeyText);
  // 214 is the longest plaintext for this key size: 256 bytes less two 20-byte SHA-1 digests and 2
  // more bytes.
  for (size_t n : {1u, 57u, 214u}) {
    std::string plain = RandomBytes(n);
    auto ours = Take(zl_xCryptoRSAEncrypt(Keys().publicKeyText.c_str(), HexOf(plain).c_str()));
    ASSERT_TRUE(ours);
    // OAEP is randomised, so the ciphertexts cannot be compared; each side has to open what the
    // other made.
    EXPECT_EQ(Oaep(priv.get(), BytesOfHex(*ours), false), plain) << n;
    std::string theirs = Oaep(pub.get(), plain, true);
    ASSERT_EQ(theirs.size(), 256u);
    EXPECT_EQ(Take(zl_xCryptoRSADecrypt(Keys().privateKeyText.c_str(), HexOf(theirs).c_str())), HexOf(plain));
  }
  // OpenSSL's own key in our text forms works the same way.
  const PeerKeys& peer = Peer();
  std::string plain = RandomBytes(100);
  auto ours = Take(zl_xCryptoRSAEncrypt(peer.publicKeyText.c_str(), HexOf(plain).c_str()));
  ASSERT_TRUE(ours);
  EXPECT_EQ(Oaep(peer.key.get(), BytesOfHex(*ours), false), plain);
  EXPECT_EQ(Take(zl_xCryptoRSADecrypt(peer.privateKeyText.c_str(), HexOf(Oaep(peer.key.get(), plain, true)).c_str())),
            HexOf(plain));
}

TEST(OpenSslPeer, SignaturesBothWays) {
  PKey priv = ParsePrivate(Keys().privateKeyText);
  PKey pub = ParsePublic(Keys().publicKeyText);
  for (size_t n : {1u, 32u, 1000u}) {
    std::string msg = RandomBytes(n);
    auto ours = Take(zl_xCryptoRSASign(Keys().privateKeyText.c_str(), HexOf(msg).c_str()));
    ASSERT_TRUE(ours);
    EXPECT_TRUE(VerifySha256(pub.get(), BytesOfHex(*ours), msg));
    std::string theirs = SignSha256(priv.get(), msg);
    EXPECT_EQ(HexOf(theirs), *ours);  // PKCS #1 v1.5 signatures are deterministic
    // The export takes the signature before the message, while VerifySha256 takes them in the same
    // order after its key.
    EXPECT_TRUE(zl_xCryptoRSAVerify(Keys().publicKeyText.c_str(), HexOf(theirs).c_str(), HexOf(msg).c_str()));
  }
  const PeerKeys& peer = Peer();
  std::string msg = RandomBytes(77);
  EXPECT_TRUE(zl_xCryptoRSAVerify(peer.publicKeyText.c_str(), HexOf(SignSha256(peer.key.get(), msg)).c_str(),
                                  HexOf(msg).c_str()));
  auto ours = Take(zl_xCryptoRSASign(peer.privateKeyText.c_str(), HexOf(msg).c_str()));
  ASSERT_TRUE(ours);
  EXPECT_TRUE(VerifySha256(peer.key.get(), BytesOfHex(*ours), msg));
  // Equal text, not just an equal key: both sides must encode the public key to the same DER
  // bytes.
  EXPECT_EQ(Take(zl_xCryptoRSAGeneratePublic(peer.privateKeyText.c_str())), peer.publicKeyText);
}

TEST(OpenSslPeer, XCryptoAesMatchesCbcWithKeyPrefixIv) {
  // 15, 16 and 17 sit around the block edge, where the padding goes from one byte to a whole block
  // and then to 15 bytes.
  for (size_t n : {1u, 15u, 16u, 17u, 100u, 4096u}) {
    std::string key = RandomBytes(32), plain = RandomBytes(n);
    std::string iv = key.substr(0, 16);
    auto ours = Take(zl_xCryptoEncrypt(HexOf(key).c_str(), HexOf(plain).c_str()));
    ASSERT_TRUE(ours);
    EXPECT_EQ(*ours, HexOf(AesCbc(key, iv, plain, true))) << n;
    EXPECT_EQ(Take(zl_xCryptoDecrypt(HexOf(key).c_str(), HexOf(AesCbc(key, iv, plain, true)).c_str())), HexOf(plain));
    // The random-IV text: OpenSSL opens ours, and we open one it made.
    auto text = Take(zl_xCryptoEncryptCBC(HexOf(key).c_str(), HexOf(plain).c_str()));
    ASSERT_TRUE(text);
    std::string inner = BytesOfHex(*text);
    size_t bar = inner.find('|');
    // The IV text runs from just after the "!" to just before the bar: with the bar at 25 that is
    // 24 characters.
    std::string ourIv = crypto::base64Decode(inner.substr(1, bar - 1));
    EXPECT_EQ(AesCbc(key, ourIv, crypto::base64Decode(inner.substr(bar + 1)), false), plain);
    std::string theirIv = RandomBytes(16);
    std::string theirs =
        HexOf("!" + crypto::base64Encode(theirIv) + "|" + crypto::base64Encode(AesCbc(key, theirIv, plain, true)));
    EXPECT_EQ(Take(zl_xCryptoDecryptCBC(HexOf(key).c_str(), theirs.c_str())), HexOf(plain));
  }
}

TEST(OpenSslPeer, Pbkdf2AndSha256AgreeOnRandomInputs) {
  for (int i = 0; i < 20; ++i) {
    // Password lengths run through 0, 7, up to 63 and start again at the tenth round; salts grow
    // from 1 to 20 bytes.
    std::string password = RandomBytes(static_cast<size_t>(i * 7 % 70)),
                salt = RandomBytes(static_cast<size_t>(1 + i % 33));
    // Counts run from 1 to 1 + 19 * 97 = 1844.
    int iterations = 1 + i * 97;
    unsigned char dk[32];
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), U(salt),
                                static_cast<int>(salt.size()), iterations, EVP_sha256(), sizeof dk, dk),
              1);
    std::string expected = HexOf(std::string(reinterpret_cast<char*>(dk), sizeof dk));
    for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(
        Take(zl_pbkdf2(crypto::base64Encode(password).c_str(), crypto::base64Encode(salt).c_str(), iterations, 0)),
        expected);

    // The first round gives an empty message, which zl_xCryptoHash answers with no result, so its
    // comparison is skipped. The last message has 2489 bytes.
    std::string msg = RandomBytes(static_cast<size_t>(i * 131));
    unsigned char md[32];
    unsigned int mdLen = 0;
    EVP_Digest(msg.data(), msg.size(), md, &mdLen, EVP_sha256(), nullptr);
    if (!msg.empty()) {
      EXPECT_EQ(Take(zl_xCryptoHash(HexOf(msg).c_str())), HexOf(std::string(reinterpret_cast<char*>(md), mdLen)));
    }
  }
}

}  // namespace
}  // namespace zl::test
