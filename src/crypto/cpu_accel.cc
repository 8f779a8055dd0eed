/*
 * Runs AES and SHA-256 on the x86-64 instructions and decides at run time whether callers may use
 * them. The two Has functions resolve CPUID and the test switch into a cached value, and must
 * answer true before any routine below them is called. The AES routines copy the caller's key rows
 * into a Keys object and push blocks through the rounds, eight at a time where no block waits for
 * another's result. Sha256Blocks folds message blocks into the caller's eight state words.
 */
#include "crypto/cpu_accel.h"

#include <atomic>
#include <cstring>

#include "crypto/secure_wipe.h"
#include "crypto/sha256.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Left undefined elsewhere, where #if reads it as 0 and picks the stubs at the end.
#define ZL_ACCEL_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace zl::crypto {

namespace {

// 0: not yet looked at; 1: portable; 2: the instructions. One value per family.
std::atomic<int> aesPath{0};
std::atomic<int> shaPath{0};
// Read only while a path is still 0, so changing it alone does not alter a choice already cached.
std::atomic<bool> forcedPortable{false};

#if ZL_ACCEL_X86
// CPUID leaf 1 (ECX: SSSE3 bit 9, SSE4.1 bit 19, AES bit 25) and leaf 7 (EBX: SHA bit 29).
bool CpuHasLeaf1(unsigned bits) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & bits) == bits;
}
constexpr unsigned kSsse3Sse41 = (1u << 9) | (1u << 19);
bool CpuHasAes() { return CpuHasLeaf1(kSsse3Sse41 | (1u << 25)); }
bool CpuHasSha() {
  // Leaf 7 may be asked for only when the CPU reports at least that many leaves, because
  // __cpuid_count does not check. SSSE3 and SSE4.1 are needed too, since Sha256Blocks shuffles and
  // blends with them.
  if (!CpuHasLeaf1(kSsse3Sse41) || __get_cpuid_max(0, nullptr) < 7) return false;
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & (1u << 29)) != 0;
}
#else
bool CpuHasAes() { return false; }
bool CpuHasSha() { return false; }
#endif

// Threads may race to the first lookup and each query the CPU, but they reach the same answer.
// Relaxed order is enough because no other data is published through the value.
bool Resolve(std::atomic<int>& path, bool (*cpuHas)()) {
  int p = path.load(std::memory_order_relaxed);
  if (p == 0) {
    p = !forcedPortable.load(std::memory_order_relaxed) && cpuHas() ? 2 : 1;
    path.store(p, std::memory_order_relaxed);
  }
  return p == 2;
}

}  // namespace

namespace testing {
void ForcePortableCrypto(bool portable) {
  forcedPortable.store(portable, std::memory_order_relaxed);
  // Back to 0, so that the next HasAes or HasSha256 decides afresh instead of returning the cached
  // 1 or 2.
  aesPath.store(0, std::memory_order_relaxed);
  shaPath.store(0, std::memory_order_relaxed);
}
bool PortableCryptoForced() { return forcedPortable.load(std::memory_order_relaxed); }
}  // namespace testing

namespace accel {

bool HasAes() { return Resolve(aesPath, CpuHasAes); }
bool HasSha256() { return Resolve(shaPath, CpuHasSha); }

#if ZL_ACCEL_X86

// These attributes let single functions use the instructions while the rest is built for the
// baseline CPU. Such code may run only after the matching Has function said true.
#define ZL_AES_FN __attribute__((target("aes,ssse3,sse4.1")))
#define ZL_SHA_FN __attribute__((target("sha,ssse3,sse4.1")))

namespace {

// Round-key rows hold big-endian words; the instructions take the key's bytes in order.
ZL_AES_FN inline __m128i SwapWords(__m128i v) {
  // _mm_set_epi8 lists byte 15 first, so result byte 0 is source byte 3. The word 0x00010203, in
  // memory 03 02 01 00, becomes 00 01 02 03. The swap is its own inverse, which is why StoreRow
  // uses it as well.
  return _mm_shuffle_epi8(v, _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3));
}

// A row has eight words but only the first four are the round key. The load is unaligned because
// uint32_t rows promise no 16-byte alignment.
ZL_AES_FN inline __m128i LoadRow(const uint32_t* row) {
  return SwapWords(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
}

ZL_AES_FN inline void StoreRow(uint32_t* row, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(row), SwapWords(v));
}

// The round keys of one call, wiped when the call ends.
struct Keys {
  // Room for rows 0 to 14, so rounds must not exceed 14. Entries above rounds stay unset and are
  // not read.
  __m128i k[15];
  ZL_AES_FN Keys(const RoundKeyRows rows, int rounds) {
    for (int r = 0; r <= rounds; ++r) k[r] = LoadRow(rows[r]);
  }
  ~Keys() { WipeBytes(k, sizeof k); }
};

ZL_AES_FN inline __m128i Encrypt1(__m128i b, const Keys& keys, int rounds) {
  b = _mm_xor_si128(b, keys.k[0]);
  for (int r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, keys.k[r]);
  return _mm_aesenclast_si128(b, keys.k[rounds]);
}

// aesdec follows the equivalent inverse cipher, so the keys must come from decryption rows:
// reversed, with the inner ones already through AesInvMixColumnRows. Encryption rows would give
// wrong plaintext.
ZL_AES_FN inline __m128i Decrypt1(__m128i b, const Keys& keys, int rounds) {
  b = _mm_xor_si128(b, keys.k[0]);
  for (int r = 1; r < rounds; ++r) b = _mm_aesdec_si128(b, keys.k[r]);
  return _mm_aesdeclast_si128(b, keys.k[rounds]);
}

inline const __m128i* In(const unsigned char* p, size_t block) {
  return reinterpret_cast<const __m128i*>(p + 16 * block);
}
inline __m128i* Out(unsigned char* p, size_t block) { return reinterpret_cast<__m128i*>(p + 16 * block); }

// Eight independent blocks keep the AES unit busy (its latency is several cycles, its throughput
// one or two rounds per cycle).
#define ZL_EACH8(X) X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7)

// Works in place on the eight references. kEncrypt is a compile-time constant, so each
// instantiation keeps just one of the two instructions in its rounds.
template <bool kEncrypt>
ZL_AES_FN inline void Blocks8(const Keys& keys, int rounds, __m128i& b0, __m128i& b1, __m128i& b2, __m128i& b3,
                              __m128i& b4, __m128i& b5, __m128i& b6, __m128i& b7) {
  const __m128i k0 = keys.k[0];
#define ZL_XOR0(i) b##i = _mm_xor_si128(b##i, k0);
  ZL_EACH8(ZL_XOR0)
#undef ZL_XOR0
  for (int r = 1; r < rounds; ++r) {
    const __m128i k = keys.k[r];
#define ZL_ROUND(i) b##i = kEncrypt ? _mm_aesenc_si128(b##i, k) : _mm_aesdec_si128(b##i, k);
    ZL_EACH8(ZL_ROUND)
#undef ZL_ROUND
  }
  const __m128i kl = keys.k[rounds];
#define ZL_LAST(i) b##i = kEncrypt ? _mm_aesenclast_si128(b##i, kl) : _mm_aesdeclast_si128(b##i, kl);
  ZL_EACH8(ZL_LAST)
#undef ZL_LAST
}

// For 19 blocks this makes two passes of eight and then three single blocks. Each pass loads all
// its blocks before storing, which lets in and out be the same buffer.
template <bool kEncrypt>
ZL_AES_FN void Ecb(const RoundKeyRows rows, int rounds, const unsigned char* in, unsigned char* out, size_t blocks) {
  Keys keys(rows, rounds);
  size_t i = 0;
  for (; i + 8 <= blocks; i += 8) {
#define ZL_LOAD(j) __m128i b##j = _mm_loadu_si128(In(in, i + j));
    ZL_EACH8(ZL_LOAD)
#undef ZL_LOAD
    Blocks8<kEncrypt>(keys, rounds, b0, b1, b2, b3, b4, b5, b6, b7);
#define ZL_STORE(j) _mm_storeu_si128(Out(out, i + j), b##j);
    ZL_EACH8(ZL_STORE)
#undef ZL_STORE
  }
  for (; i < blocks; ++i) {
    __m128i b = _mm_loadu_si128(In(in, i));
    _mm_storeu_si128(Out(out, i), kEncrypt ? Encrypt1(b, keys, rounds) : Decrypt1(b, keys, rounds));
  }
}

}  // namespace

ZL_AES_FN uint32_t AesSubWord(uint32_t w) {
  // The key-generation assist's first word is SubWord of its second, byte by byte, so the byte
  // order of |w| does not matter.
  __m128i v = _mm_aeskeygenassist_si128(_mm_set_epi32(0, 0, static_cast<int>(w), 0), 0);
  // The assist also yields rotated copies in other words; only the lowest word is kept.
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

ZL_AES_FN void AesInvMixColumnRows(RoundKeyRows dec, int rounds) {
  // The first and last rows are left alone because they are used where the cipher has no
  // InvMixColumns step. A second run over the same rows would transform them again and spoil the
  // keys.
  for (int r = 1; r < rounds; ++r) StoreRow(dec[r], _mm_aesimc_si128(LoadRow(dec[r])));
}

void AesEncryptEcb(const RoundKeyRows enc, int rounds, const unsigned char* in, unsigned char* out, size_t blocks) {
  Ecb<true>(enc, rounds, in, out, blocks);
}

void AesDecryptEcb(const RoundKeyRows dec, int rounds, const unsigned char* in, unsigned char* out, size_t blocks) {
  Ecb<false>(dec, rounds, in, out, blocks);
}

ZL_AES_FN void AesEncryptCbc(const RoundKeyRows enc, int rounds, unsigned char* chain, const unsigned char* in,
                             unsigned char* out, size_t blocks) {
  // Each block needs the one before: no overlap to win here.
  Keys keys(enc, rounds);
  __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  for (size_t i = 0; i < blocks; ++i) {
    // c is both the ciphertext just made and the chaining value for the next block. Storing it
    // back at the end lets a message be split over calls: 2 blocks and then 3 give the same bytes
    // as 5 at once.
    c = Encrypt1(_mm_xor_si128(_mm_loadu_si128(In(in, i)), c), keys, rounds);
    _mm_storeu_si128(Out(out, i), c);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), c);
}

// Undoing CBC needs only ciphertext blocks, which are all known beforehand, so eight can be
// decrypted together, unlike in encryption.
ZL_AES_FN void AesDecryptCbc(const RoundKeyRows dec, int rounds, unsigned char* chain, const unsigned char* in,
                             unsigned char* out, size_t blocks) {
  Keys keys(dec, rounds);
  __m128i iv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chain));
  size_t i = 0;
  for (; i + 8 <= blocks; i += 8) {
#define ZL_LOAD(j) __m128i b##j = _mm_loadu_si128(In(in, i + j));
    ZL_EACH8(ZL_LOAD)
#undef ZL_LOAD
    Blocks8<false>(keys, rounds, b0, b1, b2, b3, b4, b5, b6, b7);
    // Every ciphertext block is read before any output is written, so |in| may be |out|.
    b0 = _mm_xor_si128(b0, iv);
// Each block is combined with the ciphertext before it: with i = 8 and j = 3, block 11 takes
// ciphertext block 10. Block 0 of the group has used iv instead.
#define ZL_CHAIN(j) b##j = _mm_xor_si128(b##j, _mm_loadu_si128(In(in, i + j - 1)));
    ZL_CHAIN(1) ZL_CHAIN(2) ZL_CHAIN(3) ZL_CHAIN(4) ZL_CHAIN(5) ZL_CHAIN(6) ZL_CHAIN(7)
#undef ZL_CHAIN
    iv = _mm_loadu_si128(In(in, i + 7));
#define ZL_STORE(j) _mm_storeu_si128(Out(out, i + j), b##j);
    ZL_EACH8(ZL_STORE)
#undef ZL_STORE
  }
  for (; i < blocks; ++i) {
    // Kept in a register because an in-place store overwrites this ciphertext, which the next
    // block still needs.
    const __m128i c = _mm_loadu_si128(In(in, i));
    _mm_storeu_si128(Out(out, i), _mm_xor_si128(Decrypt1(c, keys, rounds), iv));
    iv = c;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(chain), iv);
}

#undef ZL_EACH8

ZL_SHA_FN void Sha256Blocks(uint32_t state[8], const unsigned char* data, size_t blocks) {
  // The instructions keep the state as the word pairs (a, b, e, f) and (c, d, g, h).
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // The names list lanes from high to low, so dcba has a in the lowest lane, as loaded from
  // state[0]. The shuffles reorder the lanes until abef and cdgh can be joined from halves.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; blocks > 0; --blocks, data += 64) {
    const __m128i saveAbef = abef, saveCdgh = cdgh;
    __m128i m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), byteSwap);
    __m128i m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), byteSwap);
    __m128i m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), byteSwap);
    __m128i m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), byteSwap);

    // Four rounds on the schedule words |m| (W[4g..4g+3]).
#define ZL_ROUNDS4(m, g)                                                                             \
  {                                                                                                  \
    __m128i wk = _mm_add_epi32(m, _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256RoundConstants + 4 * (g)))); \
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);                                                    \
    abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));                           \
  }
    // W[4g..4g+3] from the four groups before it: |a| holds group g-4 and becomes group g.
#define ZL_SCHEDULE(a, b, c, d) \
  a = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(a, b), _mm_alignr_epi8(d, c, 4)), d);

    // Each rnds2 does two rounds and its result replaces the older pair, so abef and cdgh swap
    // roles instead of being moved. It takes two words from the low half of wk, hence the shuffle
    // for the second pair. The constants are read with an aligned load and must lie on a 16-byte
    // boundary.
    ZL_ROUNDS4(m0, 0)
    ZL_ROUNDS4(m1, 1)
    ZL_ROUNDS4(m2, 2)
    ZL_ROUNDS4(m3, 3)
    for (int g = 4; g < 16; g += 4) {
      // The four registers form a ring: m0 goes from W[0..3] to W[16..19], then m1 to W[20..23],
      // and so on. After four steps the names line up again, so three passes yield the 48
      // remaining words.
      ZL_SCHEDULE(m0, m1, m2, m3)
      ZL_ROUNDS4(m0, g)
      ZL_SCHEDULE(m1, m2, m3, m0)
      ZL_ROUNDS4(m1, g + 1)
      ZL_SCHEDULE(m2, m3, m0, m1)
      ZL_ROUNDS4(m2, g + 2)
      ZL_SCHEDULE(m3, m0, m1, m2)
      ZL_ROUNDS4(m3, g + 3)
    }
#undef ZL_SCHEDULE
#undef ZL_ROUNDS4
    // The compression ends by adding the state from before the block, so the saved copies must be
    // taken before the first round.
    abef = _mm_add_epi32(abef, saveAbef);
    cdgh = _mm_add_epi32(cdgh, saveCdgh);
  }

  // Undoes the reordering done at the start, so that state again holds a to h in order.
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#else  // no instruction path on this architecture: HasAes() and HasSha256() are false

// Stubs that let callers link without conditions of their own. They compute nothing and leave
// output buffers untouched, so the Has check must come first.
uint32_t AesSubWord(uint32_t w) { return w; }
void AesInvMixColumnRows(RoundKeyRows, int) {}
void AesEncryptEcb(const RoundKeyRows, int, const unsigned char*, unsigned char*, size_t) {}
void AesDecryptEcb(const RoundKeyRows, int, const unsigned char*, unsigned char*, size_t) {}
void AesEncryptCbc(const RoundKeyRows, int, unsigned char*, const unsigned char*, unsigned char*, size_t) {}
void AesDecryptCbc(const RoundKeyRows, int, unsigned char*, const unsigned char*, unsigned char*, size_t) {}
void Sha256Blocks(uint32_t*, const unsigned char*, size_t) {}

#endif

}  // namespace accel
}  // namespace zl::crypto
