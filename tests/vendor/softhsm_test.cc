// The smart card exports against a real token: SoftHSM2 with an RSA-2048 key pair made by
// pkcs11-tool, checked against OpenSSL as an independent peer. The token lives in a private
// folder named by SOFTHSM2_CONF; the module is named by ZL_PKCS11_MODULE.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/temp_dir.h"
#include "vendor_env.h"
#include "zlxpcom.h"

namespace zl::test {
namespace {

// Gives the first path that is readable, or null when neither is. Null makes SetUpTestSuite stop
// early and SetUp skip each test, so a machine without SoftHSM2 does not fail the run.
const char* ModulePath() {
  for (const char* p : {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"}) {
    if (access(p, R_OK) == 0) return p;
  }
  return nullptr;
}

bool RunQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string B64(const std::string& bytes) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL,
  // so the buffer has one byte more than the text. 256 bytes make 86 groups, 344 characters and a
  // 345-byte buffer; the resize to |n| drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n);
  return out;
}

std::string UnB64(const std::string& text) {
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return "";
  // EVP_DecodeBlock counts the bytes that padding stands for, so they are taken off here. "YQ=="
  // decodes to n = 3 with two '=' signs, which leaves the one byte "a".
  size_t pad = text.size() >= 2 ? (text[text.size() - 1] == '=') + (text[text.size() - 2] == '=') : 0;
  out.resize(n - pad);
  return out;
}

std::string Bignum(EVP_PKEY* key, const char* name) {
  // The null pointer makes OpenSSL allocate the number, which is why it is freed below. BN_bn2bin
  // writes big-endian without leading zeros: an exponent of 65537 becomes the three bytes 01 00
  // 01.
  BIGNUM* bn = nullptr;
  if (!EVP_PKEY_get_bn_param(key, name, &bn)) return "";
  std::string out(BN_num_bytes(bn), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(&out[0]));
  BN_free(bn);
  return out;
}

// One token serves the whole suite. GoogleTest makes a new fixture object for each test, so the
// token's state sits in static members that SetUpTestSuite fills once.
class SoftHsm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    module_ = ModulePath();
    if (!module_) return;
    dir_ = new TempDir();
    WriteText(dir_->Join("softhsm2.conf"),
              "directories.tokendir = " + dir_->Join("tokens") + "\nobjectstore.backend = file\nlog.level = ERROR\n");
    RunQuietly("mkdir " + dir_->Join("tokens"));
    // Both variables are set before the tools run, because child processes inherit the
    // environment. The tools and the exports in this process thus find the same token.
    SetEnv("SOFTHSM2_CONF", dir_->Join("softhsm2.conf"));
    SetEnv("ZL_PKCS11_MODULE", module_);
    std::string tool = std::string("pkcs11-tool --module ") + module_ + " --token-label zltest ";
    // Each step needs the one before it: the key pair goes into the labelled token, and the public
    // key is read back by the id 01 it was made with. The && chain stops at the first failure and
    // leaves |ready_| false.
    ready_ =
        RunQuietly("softhsm2-util --init-token --free --label zltest --pin 2468 --so-pin 13579") &&
        RunQuietly(tool + "--login --pin 2468 --keypairgen --key-type rsa:2048 --id 01 --label card --usage-decrypt") &&
        RunQuietly(tool + "--read-object --type pubkey --id 01 -o " + dir_->Join("pub.der"));
    if (ready_) {
      std::string der = ReadText(dir_->Join("pub.der"));
      // d2i_PUBKEY moves the pointer it is given, so it gets a copy and not the string's own. It
      // returns null for bytes it cannot parse, which SetUp reports.
      const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
      publicKey_ = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    }
  }
  static void TearDownTestSuite() {
    // Both the key and the folder may still be null after an early return; EVP_PKEY_free and
    // delete accept that.
    EVP_PKEY_free(publicKey_);
    publicKey_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // A missing module skips the test, while a module whose token could not be prepared fails it.
    // Either way the test body does not run.
    if (!module_) GTEST_SKIP() << "SoftHSM2 is not installed";
    ASSERT_TRUE(ready_ && publicKey_) << "token set-up with softhsm2-util and pkcs11-tool failed";
  }

  // |plain| encrypted by OpenSSL to the token's public key (PKCS #1 v1.5), in base64.
  static std::string OpenSslEncrypt(const std::string& plain) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(publicKey_, nullptr),
                                                                    EVP_PKEY_CTX_free);
    size_t n = 0;
    // The call with a null output only reports the room needed, here the modulus length. The
    // second call takes |n| as the capacity and sets it to the length written.
    if (EVP_PKEY_encrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(plain.data()), plain.size()) !=
            1) {
      return "";
    }
    std::string out(n, '\0');
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]), &n,
                         reinterpret_cast<const unsigned char*>(plain.data()), plain.size()) != 1) {
      return "";
    }
    out.resize(n);
    return B64(out);
  }

  static const char* module_;
  static TempDir* dir_;
  static bool ready_;
  static EVP_PKEY* publicKey_;
};
const char* SoftHsm::module_ = nullptr;
TempDir* SoftHsm::dir_ = nullptr;
bool SoftHsm::ready_ = false;
EVP_PKEY* SoftHsm::publicKey_ = nullptr;

bool ModuleMapped(const char* path) {
  // RTLD_NOLOAD gives a handle only if the module is already in the process. That handle adds a
  // reference, so it is closed again to leave the count as it was.
  void* h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// Runs first: nothing has loaded the module yet.
TEST_F(SoftHsm, EmptyPinLoadsNoModule) {
  EXPECT_EQ(Take(zl_omnikey_get_public_key("")), "");
  EXPECT_EQ(Take(zl_omnikey_decrypt(OpenSslEncrypt("x").c_str(), "")), "");
  EXPECT_FALSE(ModuleMapped(module_));
  // Asking for support does load the module, and it stays mapped afterwards. This must follow the
  // check above, which would otherwise find it loaded.
  EXPECT_TRUE(zl_omnikey_supported());
  EXPECT_TRUE(ModuleMapped(module_));
}

TEST_F(SoftHsm, PublicKeyIsTheOnePkcs11ToolReports) {
  std::string key = Take(zl_omnikey_get_public_key("2468"));
  // The answer is the base64 modulus, a bar and the base64 exponent. The bar is not a base64
  // character, so the first one found is the separator.
  size_t bar = key.find('|');
  ASSERT_NE(bar, std::string::npos) << key;
  std::string modulus = UnB64(key.substr(0, bar)), exponent = UnB64(key.substr(bar + 1));
  EXPECT_EQ(modulus.size(), 256u);
  EXPECT_EQ(modulus, Bignum(publicKey_, OSSL_PKEY_PARAM_RSA_N));
  EXPECT_EQ(exponent, Bignum(publicKey_, OSSL_PKEY_PARAM_RSA_E));
}

TEST_F(SoftHsm, EncryptsAndDecryptsOnTheCard) {
  for (const char* text : {"a", "the vault's key text", "x\xc3\xa9y"}) {
    std::string cipher = Take(zl_omnikey_encrypt(text, "2468"));
    // An RSA ciphertext is as long as the modulus, 2048 / 8 = 256 bytes, however short the text
    // is.
    ASSERT_EQ(UnB64(cipher).size(), 256u) << cipher;
    EXPECT_EQ(Take(zl_omnikey_decrypt(cipher.c_str(), "2468")), text);
  }
}

TEST_F(SoftHsm, DecryptsWhatOpenSslEncryptedToTheCard) {
  EXPECT_EQ(Take(zl_omnikey_decrypt(OpenSslEncrypt("from a peer").c_str(), "2468")), "from a peer");
  // The plaintext goes back as a C string: it ends at its first zero byte.
  EXPECT_EQ(Take(zl_omnikey_decrypt(OpenSslEncrypt(std::string("ab\0cd", 5)).c_str(), "2468")), "ab");
}

TEST_F(SoftHsm, WrongPinGivesEmptyAndTheRightPinStillWorks) {
  // One ciphertext is used for both PINs, so the last check shows that the earlier empty answer
  // came from the PIN and that a failed login does not block a later one.
  std::string cipher = OpenSslEncrypt("after a wrong pin");
  EXPECT_EQ(Take(zl_omnikey_decrypt(cipher.c_str(), "0000")), "");
  EXPECT_EQ(Take(zl_omnikey_get_public_key("0000")), "");
  EXPECT_EQ(Take(zl_omnikey_decrypt(cipher.c_str(), "2468")), "after a wrong pin");
}

}  // namespace
}  // namespace zl::test
