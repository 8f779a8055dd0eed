// CRijndael and the CBC text decryptor against OpenSSL's EVP AES in the same run.
//
// Block modes: one message per iteration, as the callers use the class (key set up, one
// encryptData/decryptData over the whole buffer), against EVP doing the same with no padding.
// DecryptCbcText: one 64-byte vault value per call (hex key, "!" IV "|" ciphertext), against an
// OpenSSL loop doing the same work: hex key, EVP_DecodeBlock of both parts, AES-256-CBC decrypt
// with the padding check.
// ZlDecryptcbc: the same vault value through the zl_decryptcbc export as script calls it (the
// result copied out and released with zl_free), against the same OpenSSL loop.
#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/codecs.h"
#include "crypto/rijndael.h"
#include "crypto/text_cipher.h"
#include "zlxpcom.h"

namespace {

using zl::crypto::CRijndael;

const unsigned char kKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
const unsigned char kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

void Ours(benchmark::State& state, int mode, bool encrypt) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> in(n, 0x5a), out(n);
  for (auto _ : state) {
    CRijndael aes;
    aes.setKey(kKey, kIv, 32, 16);
    if (encrypt) {
      aes.encryptData(in.data(), out.data(), n, mode);
    } else {
      aes.decryptData(in.data(), out.data(), n, mode);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void Evp(benchmark::State& state, const EVP_CIPHER* cipher, bool encrypt) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> in(n, 0x5a), out(n + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int len = 0, fin = 0;
    EVP_CipherInit_ex(ctx, cipher, nullptr, kKey, kIv, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(n));
    EVP_CipherFinal_ex(ctx, out.data() + len, &fin);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_Ours_EcbEncrypt(benchmark::State& s) { Ours(s, CRijndael::ECB, true); }
void BM_OpenSSL_EcbEncrypt(benchmark::State& s) { Evp(s, EVP_aes_256_ecb(), true); }
void BM_Ours_EcbDecrypt(benchmark::State& s) { Ours(s, CRijndael::ECB, false); }
void BM_OpenSSL_EcbDecrypt(benchmark::State& s) { Evp(s, EVP_aes_256_ecb(), false); }
void BM_Ours_CbcEncrypt(benchmark::State& s) { Ours(s, CRijndael::CBC, true); }
void BM_OpenSSL_CbcEncrypt(benchmark::State& s) { Evp(s, EVP_aes_256_cbc(), true); }
void BM_Ours_CbcDecrypt(benchmark::State& s) { Ours(s, CRijndael::CBC, false); }
void BM_OpenSSL_CbcDecrypt(benchmark::State& s) { Evp(s, EVP_aes_256_cbc(), false); }

#define SIZES ->Arg(64)->Arg(1024)->Arg(1 << 20)
BENCHMARK(BM_Ours_EcbEncrypt) SIZES;
BENCHMARK(BM_OpenSSL_EcbEncrypt) SIZES;
BENCHMARK(BM_Ours_EcbDecrypt) SIZES;
BENCHMARK(BM_OpenSSL_EcbDecrypt) SIZES;
BENCHMARK(BM_Ours_CbcEncrypt) SIZES;
BENCHMARK(BM_OpenSSL_CbcEncrypt) SIZES;
BENCHMARK(BM_Ours_CbcDecrypt) SIZES;
BENCHMARK(BM_OpenSSL_CbcDecrypt) SIZES;

// A realistic vault value: 64 bytes of plaintext, AES-256, fresh IV.
const char kKeyHex[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";

std::string VaultText() {
  static const std::string text = zl::crypto::EncryptCbcText(kKeyHex, std::string(64, 'v'));
  return text;
}

void BM_Ours_DecryptCbcText(benchmark::State& state) {
  const std::string text = VaultText();
  for (auto _ : state) {
    zl::crypto::SecureBytes plain = zl::crypto::DecryptCbcText(kKeyHex, text.c_str());
    if (plain.size() != 64) state.SkipWithError("decrypt failed");
    benchmark::DoNotOptimize(plain.data());
  }
}
BENCHMARK(BM_Ours_DecryptCbcText);

void OpenSslDecryptCbcText(benchmark::State& state) {
  const std::string text = VaultText();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    long keyLen = 0;
    unsigned char* key = OPENSSL_hexstr2buf(kKeyHex, &keyLen);
    const char* bar = std::strchr(text.c_str(), '|');
    const size_t ivLen = static_cast<size_t>(bar - text.c_str() - 1), ctLen = std::strlen(bar + 1);
    std::vector<unsigned char> iv(ivLen), ct(ctLen), plain(ctLen + 16);
    EVP_DecodeBlock(iv.data(), reinterpret_cast<const unsigned char*>(text.c_str() + 1), static_cast<int>(ivLen));
    int n = EVP_DecodeBlock(ct.data(), reinterpret_cast<const unsigned char*>(bar + 1), static_cast<int>(ctLen));
    if (ctLen >= 2 && bar[ctLen] == '=') n -= bar[ctLen - 1] == '=' ? 2 : 1;
    int len = 0, fin = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv.data());
    EVP_DecryptUpdate(ctx, plain.data(), &len, ct.data(), n);
    if (EVP_DecryptFinal_ex(ctx, plain.data() + len, &fin) != 1 || len + fin != 64) {
      state.SkipWithError("decrypt failed");
    }
    std::string result(reinterpret_cast<char*>(plain.data()), static_cast<size_t>(len + fin));
    OPENSSL_cleanse(plain.data(), plain.size());
    OPENSSL_clear_free(key, static_cast<size_t>(keyLen));
    benchmark::DoNotOptimize(result.data());
  }
  EVP_CIPHER_CTX_free(ctx);
}
void BM_OpenSSL_DecryptCbcText(benchmark::State& state) { OpenSslDecryptCbcText(state); }
BENCHMARK(BM_OpenSSL_DecryptCbcText);

void BM_Ours_ZlDecryptcbc(benchmark::State& state) {
  const std::string text = VaultText();
  for (auto _ : state) {
    char* plain = zl_decryptcbc(kKeyHex, text.c_str());
    if (!plain || std::strlen(plain) != 64) state.SkipWithError("decrypt failed");
    benchmark::DoNotOptimize(plain);
    zl_free(plain);
  }
}
BENCHMARK(BM_Ours_ZlDecryptcbc);
void BM_OpenSSL_ZlDecryptcbc(benchmark::State& state) { OpenSslDecryptCbcText(state); }
BENCHMARK(BM_OpenSSL_ZlDecryptcbc);

}  // namespace

BENCHMARK_MAIN();
