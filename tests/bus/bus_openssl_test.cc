// OpenSSL's libcrypto as an independent peer: digests of every length around the block
// boundaries, and the hand-off texts decrypted and made by AES-256-ECB with PKCS #7.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "bus/handoff.h"
#include "bus/sha_digest.h"
#include "crypto/codecs.h"

namespace zl::bus {
namespace {

// Checks the bus's digests and hand-off texts against libcrypto, so a mistake that our own two
// directions share cannot cancel itself out. Two helpers give OpenSSL's answer for the same input.
// The digest test compares hex strings, while the hand-off test crosses over: each side decrypts
// what the other encrypted.
std::string OpenSslHex(const EVP_MD* md, const std::string& data) {
  unsigned char out[64];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < n; ++i) hex += kHex[out[i] >> 4], hex += kHex[out[i] & 15];
  return hex;
}

TEST(ShaDigestInterop, EveryLengthAgreesWithOpenSsl) {
  // Indexed by the type number given to init(); types start at 1, so slot 0 is never read.
  const EVP_MD* mds[6] = {nullptr, EVP_sha1(), EVP_sha224(), EVP_sha256(), EVP_sha384(), EVP_sha512()};
  std::string data;
  for (int len = 0; len <= 300; ++len) {
    for (int type = 1; type <= 5; ++type) {
      ShaDigest d;
      d.init(type);
      // Two updates make the digest carry state between calls: length 129 arrives as 64 bytes,
      // then 65.
      d.update(data.data(), data.size() / 2);
      d.update(data.data() + data.size() / 2, data.size() - data.size() / 2);
      ASSERT_EQ(d.finish(), OpenSslHex(mds[type], data)) << "type " << type << " length " << len;
    }
    data += static_cast<char>((len * 131 + 7) & 0xFF);
  }
}

std::string EcbOpenSsl(bool encrypt, const std::string& key, const std::string& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                    encrypt ? 1 : 0);
  // Padding is on by default and can add a block: 16 bytes encrypt to 32.
  std::string out(in.size() + 32, '\0');
  int n1 = 0, n2 = 0;
  // When decrypting, the final call checks and strips the padding; a failure yields "<fail>",
  // which matches no plaintext tested here.
  bool ok = EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &n1,
                             reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[0]) + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok ? out.substr(0, static_cast<size_t>(n1 + n2)) : "<fail>";
}

TEST(HandoffInterop, OpenSslReadsOurTextsAndWeReadItsTexts) {
  const std::string hexKey = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";
  std::string key;
  ASSERT_TRUE(crypto::hexDecode(hexKey, &key));
  // Lengths around the 16-byte block: 15 is padded by one byte, 16 by a whole block.
  for (size_t n : {1u, 15u, 16u, 17u, 64u, 254u}) {
    std::string plain;
    for (size_t i = 0; i < n; ++i) plain += static_cast<char>('!' + (i * 7) % 90);
    std::string text;
    ASSERT_TRUE(Encrypt(hexKey, reinterpret_cast<const unsigned char*>(plain.data()), n, &text));
    EXPECT_EQ(EcbOpenSsl(false, key, crypto::base64Decode(text)), plain) << n;
    crypto::SecureBytes back;
    ASSERT_TRUE(Decrypt(hexKey, crypto::base64Encode(EcbOpenSsl(true, key, plain)), &back));
    EXPECT_EQ(std::string(back), plain) << n;
  }
}

}  // namespace
}  // namespace zl::bus
