// Interop with OpenSSL's libcrypto as an independent peer: our ECB and CBC texts decrypt with
// EVP AES (PKCS #7 padding), and OpenSSL's outputs put into our formats decrypt with ours.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/codecs.h"
#include "crypto/rijndael.h"
#include "crypto/text_cipher.h"
#include "hex_util.h"

namespace zl::crypto {
namespace {

using test::Hex;
using test::U;

// The length is in bytes, and anything other than 16 or 24 falls through to AES-256. Other callers
// must therefore pass 32 bytes, because EVP reads as many key bytes as the cipher needs.
const EVP_CIPHER* Cipher(size_t keyLen, bool cbc) {
  switch (keyLen) {
    case 16:
      return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24:
      return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    default:
      return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
  }
}

// One-shot EVP encrypt/decrypt; returns false when OpenSSL refuses (bad padding, for one).
bool Evp(bool encrypt, bool cbc, bool pad, const std::string& key, const std::string& iv, const std::string& in,
         std::string* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // The 32 spare bytes leave room for the padding block: 32 bytes of input encrypt to 48.
  out->assign(in.size() + 32, '\0');
  int n1 = 0, n2 = 0;
  // The && chain fixes the order: padding is set after init and before any data, and n1 is known
  // by the time the final call writes behind the update's output. With padding off, the final call
  // fails unless the input is whole blocks.
  bool ok = EVP_CipherInit_ex(ctx, Cipher(key.size(), cbc), nullptr, U(key), cbc ? U(iv) : nullptr, encrypt) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, U(*out), &n1, U(in), static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, U(*out) + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  // A failed final call can leave decrypted bytes from the update, so failure empties the result.
  out->resize(ok ? static_cast<size_t>(n1 + n2) : 0);
  return ok;
}

std::string EvpBase64(const std::string& bytes) {
  // The extra byte holds the NUL that EVP_EncodeBlock appends but does not count: 16 bytes need 25
  // here and are cut to 24.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(U(out), U(bytes), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string EvpUnbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  // EVP_DecodeBlock counts three bytes for every group, "=" included, so the padding is subtracted
  // below: 24 characters ending in "==" give 18 - 2 = 16.
  int n = EVP_DecodeBlock(U(out), U(text), static_cast<int>(text.size()));
  if (n < 0) return "<bad base64>";
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = (text.size() > 1 && text[text.size() - 2] == '=') ? 2 : 1;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

class OpenSslInterop : public ::testing::Test {
 protected:
  std::string RandomBytes(size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng_() & 0xff);
    return s;
  }
  // Key texts in mixed case: the parsers take both.
  std::string KeyText(const std::string& key) {
    std::string hex = Hex(key);
    for (auto& c : hex) {
      if (rng_() & 1) c = static_cast<char>(toupper(c));
    }
    return hex;
  }
  // The fixed seed makes each run draw the same cases, so the index printed on failure identifies
  // one. Adding or reordering draws changes every later case.
  std::mt19937 rng_{20240607};
};

TEST_F(OpenSslInterop, EcbTextBothWays) {
  for (int i = 0; i < 200; ++i) {
    // Lengths run from 0 to 99, so the empty plaintext, a single block of padding, can occur too.
    const std::string key = RandomBytes(32), plain = RandomBytes(rng_() % 100), keyText = KeyText(key);
    std::string ours, theirs;
    ASSERT_TRUE(EncryptEcbText(keyText.c_str(), plain, &ours));
    ASSERT_TRUE(Evp(false, false, true, key, "", EvpUnbase64(ours), &theirs)) << i;
    EXPECT_EQ(theirs, plain) << i;
    // OpenSSL's ciphertext is the same bytes (ECB is deterministic) and decrypts with ours.
    ASSERT_TRUE(Evp(true, false, true, key, "", plain, &theirs));
    EXPECT_EQ(EvpBase64(theirs), ours) << i;
    EXPECT_EQ(std::string(DecryptEcbText(keyText.c_str(), EvpBase64(theirs).c_str())), plain) << i;
  }
}

TEST_F(OpenSslInterop, CbcTextBothWays) {
  for (int i = 0; i < 300; ++i) {
    // Cycles through 16, 24 and 32 bytes.
    const size_t keyLen = 16 + 8 * (i % 3);
    // At least one byte, since EncryptCbcText returns an empty text for an empty plaintext.
    const std::string key = RandomBytes(keyLen), plain = RandomBytes(1 + rng_() % 100), keyText = KeyText(key);
    const std::string ours = EncryptCbcText(keyText.c_str(), plain);
    ASSERT_EQ(ours.substr(0, 1), "!");
    const size_t bar = ours.find('|');
    // "!" plus the 24 characters of a 16-byte IV put the bar at 25, which the fixed offsets below
    // rely on.
    ASSERT_EQ(bar, 25u);
    std::string theirs;
    ASSERT_TRUE(Evp(false, true, true, key, EvpUnbase64(ours.substr(1, 24)), EvpUnbase64(ours.substr(26)), &theirs));
    EXPECT_EQ(theirs, plain) << i;

    const std::string iv = RandomBytes(16);
    ASSERT_TRUE(Evp(true, true, true, key, iv, plain, &theirs));
    const std::string text = "!" + EvpBase64(iv) + "|" + EvpBase64(theirs);
    EXPECT_EQ(std::string(DecryptCbcText(keyText.c_str(), text.c_str())), plain) << i;
  }
}

TEST_F(OpenSslInterop, RawBlocksMatchWithoutPadding) {
  for (int i = 0; i < 60; ++i) {
    const size_t keyLen = 16 + 8 * (i % 3);
    // Periods 3 and 2 share no factor, so every six rounds cover each key length in both modes.
    const bool cbc = i % 2 != 0;
    const std::string key = RandomBytes(keyLen), iv = RandomBytes(16), plain = RandomBytes(16 * (1 + rng_() % 64));
    std::string ours(plain.size(), '\0'), theirs;
    CRijndael enc;
    enc.setKey(U(key), U(iv), static_cast<int>(keyLen), 16);
    enc.encryptData(U(plain), U(ours), plain.size(), cbc ? CRijndael::CBC : CRijndael::ECB);
    // Padding is off because encryptData adds none; with it, OpenSSL's output would be one block
    // longer.
    ASSERT_TRUE(Evp(true, cbc, false, key, iv, plain, &theirs));
    EXPECT_EQ(Hex(ours), Hex(theirs)) << i;
    CRijndael dec;
    dec.setKey(U(key), U(iv), static_cast<int>(keyLen), 16);
    // Runs in place, so CBC must keep each ciphertext block for the next one before overwriting
    // it.
    dec.decryptData(U(theirs), U(theirs), theirs.size(), cbc ? CRijndael::CBC : CRijndael::ECB);
    EXPECT_EQ(theirs, plain) << i;
  }
}

}  // namespace
}  // namespace zl::crypto
