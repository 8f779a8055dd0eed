// xCrypto, RSA and PBKDF2 side by side with OpenSSL's libcrypto in the same run. Each pair does
// the same work from the same inputs: our functions start from the hex texts script passes
// (so key parsing is included), and the OpenSSL side parses the same DER each time.
// PBKDF2 goes through the zl_pbkdf2 export (base64 in, hex out); SHA-256 is measured both as
// sha256Hex (the script's hash) and as the bus's own ShaDigest.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <string>

#include "bus/sha_digest.h"
#include "crypto/hex_hash.h"
#include "crypto/kdf.h"
#include "crypto/rsa_keys.h"
#include "zlxpcom.h"

namespace {

// Shared by both PBKDF2 benchmarks, so a change here keeps the pair comparable.
constexpr int kPbkdf2Iterations = 600000;

// The key pair is generated once, on the first call, and kept for the rest of the process. The RSA
// decrypt and sign benchmarks first call this while preparing their inputs, before their timed
// loops, so key generation stays out of their figures. Later calls inside a loop return the same
// object.
const zl::crypto::RsaKeyPair& Keys() {
  static zl::crypto::RsaKeyPair keys = [] {
    zl::crypto::RsaKeyPair k;
    zl::crypto::generateRsaKeyPair(&k);
    return k;
  }();
  return keys;
}

// Views the string's bytes without copying; the pointer holds only while the string lives
// unchanged, and the length must be passed separately.
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Builds a key from PKCS #8 DER bytes. The caller owns the result and must release it with
// EVP_PKEY_free.
EVP_PKEY* OpenSslPrivate(const std::string& der) {
  // d2i moves the pointer it is given past the bytes it parsed, so it gets this local one.
  const unsigned char* p = U(der);
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  EVP_PKEY* key = EVP_PKCS82PKEY(info);
  PKCS8_PRIV_KEY_INFO_free(info);
  return key;
}

// ---- PBKDF2-HMAC-SHA256, 600,000 rounds ----------------------------------------------------
void BM_Pbkdf2_Ours(benchmark::State& state) {
  for (auto _ : state) {
    // Base64 decoding, hex encoding and the release of the result all count in our time; the
    // OpenSSL side works on raw bytes.
    char* key = zl_pbkdf2("cGFzc3dvcmQ=", "c2FsdHNhbHQ=", kPbkdf2Iterations, 0);
    benchmark::DoNotOptimize(key);
    zl_free(key);
  }
}
void BM_Pbkdf2_OpenSSL(benchmark::State& state) {
  // 32 bytes is exactly one SHA-256 output, so PBKDF2 runs its rounds once. A longer key would
  // need a second block and double the work.
  unsigned char out[32];
  for (auto _ : state) {
    PKCS5_PBKDF2_HMAC("password", 8, reinterpret_cast<const unsigned char*>("saltsalt"), 8, kPbkdf2Iterations,
                      EVP_sha256(), sizeof out, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Pbkdf2_Ours)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pbkdf2_OpenSSL)->Iterations(3)->Unit(benchmark::kMillisecond);

// ---- RSA-2048 key generation, exponent 17 (prime search time varies a lot: averages) ---------
void BM_RsaKeygen_Ours(benchmark::State& state) {
  for (auto _ : state) {
    zl::crypto::RsaKeyPair k;
    benchmark::DoNotOptimize(zl::crypto::generateRsaKeyPair(&k));
  }
}
void BM_RsaKeygen_OpenSSL(benchmark::State& state) {
  for (auto _ : state) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048);
    BIGNUM* e = BN_new();
    // The public exponent must match the one our generator uses, or the two sides would not do the
    // same work.
    BN_set_word(e, 17);
    // A set1 call leaves ownership of e here, hence the BN_free below.
    EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e);
    // A null key makes EVP_PKEY_keygen allocate a new one.
    EVP_PKEY* key = nullptr;
    EVP_PKEY_keygen(ctx, &key);
    // Our side also encodes both keys as DER text.
    unsigned char* der = nullptr;
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
    int n = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    benchmark::DoNotOptimize(n);
    OPENSSL_free(der);
    // i2d allocates a buffer only when the pointer is null; left as it was, it would write into
    // the memory just freed.
    der = nullptr;
    n = i2d_PUBKEY(key, &der);
    benchmark::DoNotOptimize(n);
    OPENSSL_free(der);
    PKCS8_PRIV_KEY_INFO_free(info);
    EVP_PKEY_free(key);
    BN_free(e);
    EVP_PKEY_CTX_free(ctx);
  }
}
BENCHMARK(BM_RsaKeygen_Ours)->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RsaKeygen_OpenSSL)->Iterations(12)->Unit(benchmark::kMillisecond);

// ---- RSA-2048 OAEP decryption and PKCS #1 v1.5 signing, key parsed each call ----------------
void BM_OaepDecrypt_Ours(benchmark::State& state) {
  const std::string cipher = zl::crypto::rsaEncrypt(Keys().publicKeyText, "0123456789ABCDEF0123456789ABCDEF");
  for (auto _ : state) benchmark::DoNotOptimize(zl::crypto::rsaDecrypt(Keys().privateKeyText, cipher));
}
void BM_OaepDecrypt_OpenSSL(benchmark::State& state) {
  const std::string der = zl::crypto::fromHex(Keys().privateKeyText);
  // rsaEncrypt returns hex text, while EVP takes the raw ciphertext bytes.
  const std::string cipher = zl::crypto::fromHex(zl::crypto::rsaEncrypt(Keys().publicKeyText, "0123456789ABCDEF"));
  // A 2048-bit modulus is 256 bytes, the most a decryption can yield.
  unsigned char out[256];
  for (auto _ : state) {
    EVP_PKEY* key = OpenSslPrivate(der);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    // The padding can be set only after the decrypt init; without this call OpenSSL would use PKCS
    // #1 v1.5.
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
    // Goes in as the buffer's capacity and comes out as the plaintext length, so it is reset for
    // each pass.
    size_t n = sizeof out;
    EVP_PKEY_decrypt(ctx, out, &n, U(cipher), cipher.size());
    benchmark::DoNotOptimize(n);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
  }
}
BENCHMARK(BM_OaepDecrypt_Ours)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OaepDecrypt_OpenSSL)->MinTime(1.0)->Unit(benchmark::kMicrosecond);

void BM_Sign_Ours(benchmark::State& state) {
  // Our signer takes the message as hex, 128 characters for these 64 bytes; the OpenSSL side signs
  // the same bytes raw.
  const std::string message = zl::crypto::toHex(std::string(64, 'm'));
  for (auto _ : state) benchmark::DoNotOptimize(zl::crypto::rsaSign(Keys().privateKeyText, message));
}
void BM_Sign_OpenSSL(benchmark::State& state) {
  const std::string der = zl::crypto::fromHex(Keys().privateKeyText);
  const std::string message(64, 'm');
  unsigned char sig[256];
  for (auto _ : state) {
    EVP_PKEY* key = OpenSslPrivate(der);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // With no padding chosen, an RSA key signs with PKCS #1 v1.5, the scheme being compared.
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
    // In: the room in sig; out: the signature's length, 256 for a 2048-bit key.
    size_t n = sizeof sig;
    EVP_DigestSign(ctx, sig, &n, U(message), message.size());
    benchmark::DoNotOptimize(n);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
  }
}
BENCHMARK(BM_Sign_Ours)->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sign_OpenSSL)->MinTime(1.0)->Unit(benchmark::kMicrosecond);

// ---- SHA-256 of 1 KiB and 1 MiB ---------------------------------------------------------------
void BM_Sha256Hex_Ours(benchmark::State& state) {
  const std::string data(static_cast<size_t>(state.range(0)), 'x');
  // Includes writing the 32-byte digest as 64 hex characters, which the other two SHA-256
  // benchmarks leave out.
  for (auto _ : state) benchmark::DoNotOptimize(zl::crypto::sha256Hex(data));
  // Turns the time into throughput: 1,000 passes over 1,024 bytes count as 1,024,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
void BM_Sha256_OpenSSL(benchmark::State& state) {
  const std::string data(static_cast<size_t>(state.range(0)), 'x');
  unsigned char md[32];
  unsigned int n = 0;
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(md);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
void BM_ShaDigest_Ours(benchmark::State& state) {
  const std::string data(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    // A new digest object for each pass, so its setup is timed along with the hashing.
    zl::bus::ShaDigest d;
    d.init(zl::bus::SHA_256);
    d.update(data.data(), data.size());
    benchmark::DoNotOptimize(d.finish().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// The small size shows the per-call overhead, the large one mostly the raw hashing speed.
BENCHMARK(BM_Sha256Hex_Ours)->Arg(1024)->Arg(1 << 20)->MinTime(0.5);
BENCHMARK(BM_ShaDigest_Ours)->Arg(1024)->Arg(1 << 20)->MinTime(0.5);
BENCHMARK(BM_Sha256_OpenSSL)->Arg(1024)->Arg(1 << 20)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
