// The xCrypto AES operations against expectations computed once outside this code base, so a
// fault shared by our cipher and our helpers cannot hide. Each literal says how it was made.
#include <gtest/gtest.h>

#include <string>

#include "xcrypto_support.h"
#include "zlxpcom.h"

namespace zl::test {
namespace {

const char kKey[] = "603DEB1015CA71BE2B73AEF0857D77811F352C073B6108D72D9810A30914DFF4";

struct AesVector {
  const char* what;
  const char* plainHex;
  const char* cipherHex;
};

// openssl enc -aes-256-cbc -K <kKey> -iv <first 32 hex digits of kKey> | xxd -p -u
// (xCryptoEncrypt takes its IV from the key's first 16 bytes; PKCS #7 padding.)
const AesVector kEcbLike[] = {
    {"41 bytes, three blocks",
     "666F7274792D6F6E65206279746573206F6620706C61696E746578742C20746872656520626C6F636B",  // "forty-one bytes of plaintext, three block"
     "43DB7CB58226F35AB614783589B7A1A7C992E32E6C45B2F2EEC7DCB8FCF1ECFEEEDDF01C40EE40FE6494C894A20A6743"},
    {"one whole block gains a padding block", "7369787465656E2062797465206D7367",  // "sixteen byte msg"
     "FA9A4C9010E94178E86EC796E65065B536C8CD6C7349FDBAFE2D48B8E31836A6"},
};

TEST(XCryptoFixedVectors, EncryptAndDecryptMatchAnIndependentCipher) {
  for (const AesVector& v : kEcbLike) {
    SCOPED_TRACE(v.what);
    EXPECT_EQ(Take(zl_xCryptoEncrypt(kKey, v.plainHex)), std::string(v.cipherHex));
    EXPECT_EQ(Take(zl_xCryptoDecrypt(kKey, v.cipherHex)), std::string(v.plainHex));
  }
}

// The CBC text of "forty-one bytes of plaintext, three block" under kKey with the IV 00 01 .. 0F:
//   printf '...' | openssl enc -aes-256-cbc -K <kKey> -iv 000102030405060708090A0B0C0D0E0F | base64 -w0
// gives the ciphertext; the text is "!" + base64(IV) + "|" + base64(ciphertext), and the export
// takes it as upper-case hex of those characters (python3: text.encode().hex().upper()).
const char kCbcText[] =
    "2141414543417751464267634943516F4C4441304F44773D3D7C6555524B5A663553635067374C664B736E7659474642317A6972"
    "63454B32454839324B4671376F38724B31506D685479764B3352536138574E414249637A3335";

TEST(XCryptoFixedVectors, DecryptCbcOpensAnIndependentlyMadeText) {
  EXPECT_EQ(Take(zl_xCryptoDecryptCBC(kKey, kCbcText)), std::string(kEcbLike[0].plainHex));
  // What EncryptCBC makes (a fresh IV each time) opens with the DecryptCBC checked above.
  auto made = Take(zl_xCryptoEncryptCBC(kKey, kEcbLike[1].plainHex));
  ASSERT_TRUE(made);
  EXPECT_EQ(Take(zl_xCryptoDecryptCBC(kKey, made->c_str())), std::string(kEcbLike[1].plainHex));
}

}  // namespace
}  // namespace zl::test
