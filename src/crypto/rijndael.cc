/*
 * Derives the AES tables at compile time, expands a key into two sets of round keys and runs
 * blocks through them in ECB or CBC. setKey has to succeed first, because the block and data calls
 * all pass through requireKey. Encryption reads encRoundKeys and decryption reads decRoundKeys,
 * which holds the rounds in reverse. encryptData and decryptData either hand the whole buffer to
 * the accel functions or loop over encryptBlock and decryptBlock. In CBC both directions advance
 * the same running chain, so encrypting and decrypting on one object would mix their chains.
 */
#include "crypto/rijndael.h"

#include <array>
#include <cstring>

#include "crypto/byte_order.h"
#include "crypto/cpu_accel.h"
#include "crypto/secure_wipe.h"

namespace zl::crypto {

namespace {

// ---- tables, computed at compile time from the FIPS-197 definitions ----------------------------

using Table8 = std::array<uint8_t, 256>;
using Table32 = std::array<uint32_t, 256>;

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t Mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  // Each set bit of b adds the current a by XOR, and a doubles on every turn. The 0x1b folds an
  // overflowing top bit back in: Mul(0x80, 2) adds nothing at first, turns a into 0x1b, then
  // returns 0x1b.
  while (b) {
    if (b & 1) r ^= a;
    a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
    b >>= 1;
  }
  return r;
}

// x widens to int before the shifts, so the cast is what drops the bits pushed past the top:
// Rotl8(0x81, 1) is 0x103, cut to 0x03.
constexpr uint8_t Rotl8(uint8_t x, int s) { return static_cast<uint8_t>((x << s) | (x >> (8 - s))); }

// S-box: multiplicative inverse (0 maps to 0) followed by the affine transformation.
constexpr Table8 MakeSbox() {
  // Powers of the generator 3 give the inverse: inv(3^i) = 3^(255-i).
  Table8 exp{}, log{};
  uint8_t x = 1;
  // The powers of 3 run through all 255 non-zero bytes before they repeat, so exp[255] and log[0]
  // keep their zero and must not be relied on.
  for (int i = 0; i < 255; ++i) {
    exp[i] = x;
    log[x] = static_cast<uint8_t>(i);
    x = Mul(x, 3);
  }
  Table8 s{};
  for (int a = 0; a < 256; ++a) {
    // The % 255 matters for a = 1: log[1] is 0, and index 255 was never filled, so without it the
    // inverse of 1 would come out as 0.
    uint8_t inv = a == 0 ? 0 : exp[(255 - log[a]) % 255];
    s[a] = static_cast<uint8_t>(inv ^ Rotl8(inv, 1) ^ Rotl8(inv, 2) ^ Rotl8(inv, 3) ^ Rotl8(inv, 4) ^ 0x63);
  }
  return s;
}

constexpr Table8 kSbox = MakeSbox();

constexpr Table8 MakeInvSbox() {
  Table8 inv{};
  // The S-box maps no two bytes to the same value, so this loop writes every entry exactly once.
  for (int a = 0; a < 256; ++a) inv[kSbox[a]] = static_cast<uint8_t>(a);
  return inv;
}

constexpr Table8 kInvSbox = MakeInvSbox();

constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return (uint32_t{b0} << 24) | (uint32_t{b1} << 16) | (uint32_t{b2} << 8) | b3;
}

// A rotation by 0 happens for row 0. Without the special case it would shift a 32-bit value by 32,
// which is undefined and would stop the constexpr tables from compiling.
constexpr uint32_t Rotr(uint32_t w, int s) { return s == 0 ? w : (w >> s) | (w << (32 - s)); }

// Column tables: |which| is the row the input byte sits in (0 = most significant byte).
// Encryption rounds: SubBytes + MixColumns column (2s, s, s, 3s) rotated by the row.
constexpr Table32 MakeTe(int which) {
  Table32 t{};
  for (int a = 0; a < 256; ++a) {
    uint8_t s = kSbox[a];
    // For a = 0, s is 0x63 and the column is c6 63 63 a5, so table 0 holds 0xc66363a5 and table 1
    // the same word rotated to 0xa5c66363.
    t[a] = Rotr(Word(Mul(s, 2), s, s, Mul(s, 3)), 8 * which);
  }
  return t;
}

// Decryption rounds: InvSubBytes + InvMixColumns column (14i, 9i, 13i, 11i) rotated by the row.
constexpr Table32 MakeTd(int which) {
  Table32 t{};
  for (int a = 0; a < 256; ++a) {
    uint8_t i = kInvSbox[a];
    // InvMixColumns is already folded into this entry, before the round key is added. The result
    // is right only with inner round keys that setKey has put through InvMixColumns too.
    t[a] = Rotr(Word(Mul(i, 14), Mul(i, 9), Mul(i, 13), Mul(i, 11)), 8 * which);
  }
  return t;
}

// InvMixColumns alone, for turning encryption round keys into equivalent-inverse-cipher keys.
constexpr Table32 MakeU(int which) {
  Table32 t{};
  for (int a = 0; a < 256; ++a) {
    uint8_t x = static_cast<uint8_t>(a);
    t[a] = Rotr(Word(Mul(x, 14), Mul(x, 9), Mul(x, 13), Mul(x, 11)), 8 * which);
  }
  return t;
}

constexpr Table32 kTe0 = MakeTe(0), kTe1 = MakeTe(1), kTe2 = MakeTe(2), kTe3 = MakeTe(3);
constexpr Table32 kTd0 = MakeTd(0), kTd1 = MakeTd(1), kTd2 = MakeTd(2), kTd3 = MakeTd(3);
// These are numbered from 1 while the rows count from 0, so kU1 serves the most significant byte
// and kU4 the least.
constexpr Table32 kU1 = MakeU(0), kU2 = MakeU(1), kU3 = MakeU(2), kU4 = MakeU(3);

// Spot checks against the published FIPS-197 tables.
static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xed && kSbox[0xff] == 0x16, "S-box");
static_assert(kInvSbox[0x63] == 0x00 && kInvSbox[0x00] == 0x52, "inverse S-box");
static_assert(kTe0[0] == 0xc66363a5u && kTd0[0] == 0x51f4a750u, "round tables");

// The top byte doubles in GF(2^8), hence 0x1b after 0x80. Ten entries suffice: a 16-byte key needs
// the most, and its last use is i = 40, index 40 / 4 - 1 = 9.
constexpr uint32_t kRcon[10] = {0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
                                0x20000000, 0x40000000, 0x80000000, 0x1b000000, 0x36000000};

inline uint32_t SubWord(uint32_t w) {
  return Word(kSbox[w >> 24], kSbox[(w >> 16) & 0xff], kSbox[(w >> 8) & 0xff], kSbox[w & 0xff]);
}

inline uint32_t InvMixColumn(uint32_t w) {
  return kU1[w >> 24] ^ kU2[(w >> 16) & 0xff] ^ kU3[(w >> 8) & 0xff] ^ kU4[w & 0xff];
}

// The length check precedes any access to the buffers.
void CheckLength(size_t n, size_t limit) {
  // Zero is refused along with partial blocks. kMaxDecryptLength is itself a multiple of 16, so a
  // buffer of exactly that size still passes.
  if (n == 0 || n % 16 != 0 || n > limit) throw encryptionerror("Data not multiple of Block Size");
}

}  // namespace

CRijndael::~CRijndael() {
  // The round keys reveal the key, and the work areas can hold message data, so they are cleared
  // along with the chains.
  WipeBytes(encRoundKeys, sizeof encRoundKeys);
  WipeBytes(decRoundKeys, sizeof decRoundKeys);
  WipeBytes(initialChain, sizeof initialChain);
  WipeBytes(chain, sizeof chain);
  WipeBytes(keyWords, sizeof keyWords);
  WipeBytes(workA, sizeof workA);
  WipeBytes(workB, sizeof workB);
}

void CRijndael::requireKey() const {
  if (!keyReady) throw encryptionerror("Object not Initialized");
}

bool CRijndael::setKey(const unsigned char* key, const unsigned char* chainValue, int keyLen, int /*blockLength*/) {
  // Both checks run before any member changes, which is what keeps the earlier key usable after a
  // throw.
  if (!key) throw encryptionerror("Empty key");
  if (keyLen != 16 && keyLen != 24 && keyLen != 32) throw encryptionerror("Incorrect key length");

  keyLength = keyLen;
  blockSize = 16;
  rounds = keyLen == 16 ? 10 : keyLen == 24 ? 12 : 14;
  for (int r = 0; r <= rounds; ++r) {
    for (int c = 0; c < 8; ++c) encRoundKeys[r][c] = decRoundKeys[r][c] = 0;
  }

  // On the instruction path SubWord and InvMixColumns look nothing up in tables, so the key
  // decides no memory access; both paths fill the same rows.
  const bool hardware = accel::HasAes();
  uint32_t (*const subWord)(uint32_t) = hardware ? accel::AesSubWord : SubWord;

  // FIPS-197 key expansion: Nk key words, then 4 * (rounds + 1) words in all.
  const int nk = keyLen / 4;
  // This gives 44, 52 or 60 words for 16-, 24- and 32-byte keys, and 60 words fill all 15 rows of
  // the schedule.
  const int total = 4 * (rounds + 1);
  for (int i = 0; i < nk; ++i) keyWords[i] = LoadBe32(key + 4 * i);
  uint32_t w[8];  // the last nk expanded words, as a ring
  for (int i = 0; i < total; ++i) {
    uint32_t word;
    if (i < nk) {
      word = keyWords[i];
    } else {
      // The ring slot i % nk still holds word i - nk until it is overwritten below. With nk = 4
      // and i = 4, temp is word 3 and w[0] is word 0.
      uint32_t temp = w[(i - 1) % nk];
      if (i % nk == 0) {
        temp = subWord((temp << 8) | (temp >> 24)) ^ kRcon[i / nk - 1];
      } else if (nk > 6 && i % nk == 4) {
        // Only 32-byte keys get here, with nk = 8: the middle word of each group of eight takes an
        // extra substitution, without rotation or round constant.
        temp = subWord(temp);
      }
      word = w[i % nk] ^ temp;
    }
    w[i % nk] = word;
    encRoundKeys[i / 4][i % 4] = word;
    // Rows run backwards for decryption: with 10 rounds, words 40 to 43 land in row 0 and the
    // first four words in row 10.
    decRoundKeys[rounds - i / 4][i % 4] = word;
  }
  // The last nk expanded words are enough to run the schedule backwards to the key, so the ring is
  // cleared like the key words.
  WipeBytes(w, sizeof w);
  WipeBytes(keyWords, sizeof keyWords);

  // Equivalent inverse cipher: InvMixColumns on the inner round keys.
  if (hardware) {
    accel::AesInvMixColumnRows(decRoundKeys, rounds);
  } else {
    // The first and last rows stay as they are, because those key additions are not paired with an
    // InvMixColumns step in decryptBlock.
    for (int r = 1; r < rounds; ++r) {
      for (int c = 0; c < 4; ++c) decRoundKeys[r][c] = InvMixColumn(decRoundKeys[r][c]);
    }
  }

  // A null chaining value selects sixteen zero bytes. The chain arrays are 32 bytes long, but only
  // the first 16 take part.
  if (chainValue) {
    std::memcpy(initialChain, chainValue, 16);
  } else {
    std::memset(initialChain, 0, 16);
  }
  std::memcpy(chain, initialChain, 16);
  keyReady = true;
  return true;
}

void CRijndael::encryptBlock(const unsigned char* in, unsigned char* out) {
  requireKey();
  if (accel::HasAes()) return accel::AesEncryptEcb(encRoundKeys, rounds, in, out, 1);
  const uint32_t(*rk)[8] = encRoundKeys;
  // All four columns are read into locals before anything is stored, which is why out may be the
  // same buffer as in.
  uint32_t s0 = LoadBe32(in) ^ rk[0][0];
  uint32_t s1 = LoadBe32(in + 4) ^ rk[0][1];
  uint32_t s2 = LoadBe32(in + 8) ^ rk[0][2];
  uint32_t s3 = LoadBe32(in + 12) ^ rk[0][3];
  for (int r = 1; r < rounds; ++r) {
    // Row r is taken from column c + r, so ShiftRows is done by the choice of s variables. The t
    // values are needed because each old column feeds all four new ones.
    uint32_t t0 = kTe0[s0 >> 24] ^ kTe1[(s1 >> 16) & 0xff] ^ kTe2[(s2 >> 8) & 0xff] ^ kTe3[s3 & 0xff] ^ rk[r][0];
    uint32_t t1 = kTe0[s1 >> 24] ^ kTe1[(s2 >> 16) & 0xff] ^ kTe2[(s3 >> 8) & 0xff] ^ kTe3[s0 & 0xff] ^ rk[r][1];
    uint32_t t2 = kTe0[s2 >> 24] ^ kTe1[(s3 >> 16) & 0xff] ^ kTe2[(s0 >> 8) & 0xff] ^ kTe3[s1 & 0xff] ^ rk[r][2];
    uint32_t t3 = kTe0[s3 >> 24] ^ kTe1[(s0 >> 16) & 0xff] ^ kTe2[(s1 >> 8) & 0xff] ^ kTe3[s2 & 0xff] ^ rk[r][3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  const uint32_t* last = rk[rounds];
  // The last round has no MixColumns, so it uses the plain S-box instead of the Te tables.
  StoreBe32(Word(kSbox[s0 >> 24], kSbox[(s1 >> 16) & 0xff], kSbox[(s2 >> 8) & 0xff], kSbox[s3 & 0xff]) ^ last[0], out);
  StoreBe32(Word(kSbox[s1 >> 24], kSbox[(s2 >> 16) & 0xff], kSbox[(s3 >> 8) & 0xff], kSbox[s0 & 0xff]) ^ last[1], out + 4);
  StoreBe32(Word(kSbox[s2 >> 24], kSbox[(s3 >> 16) & 0xff], kSbox[(s0 >> 8) & 0xff], kSbox[s1 & 0xff]) ^ last[2], out + 8);
  StoreBe32(Word(kSbox[s3 >> 24], kSbox[(s0 >> 16) & 0xff], kSbox[(s1 >> 8) & 0xff], kSbox[s2 & 0xff]) ^ last[3], out + 12);
}

void CRijndael::decryptBlock(const unsigned char* in, unsigned char* out) {
  requireKey();
  if (accel::HasAes()) return accel::AesDecryptEcb(decRoundKeys, rounds, in, out, 1);
  const uint32_t(*rk)[8] = decRoundKeys;
  uint32_t s0 = LoadBe32(in) ^ rk[0][0];
  uint32_t s1 = LoadBe32(in + 4) ^ rk[0][1];
  uint32_t s2 = LoadBe32(in + 8) ^ rk[0][2];
  uint32_t s3 = LoadBe32(in + 12) ^ rk[0][3];
  for (int r = 1; r < rounds; ++r) {
    // InvShiftRows moves the other way from encryption: row r comes from column c - r, so the
    // first column reads s0, s3, s2, s1.
    uint32_t t0 = kTd0[s0 >> 24] ^ kTd1[(s3 >> 16) & 0xff] ^ kTd2[(s2 >> 8) & 0xff] ^ kTd3[s1 & 0xff] ^ rk[r][0];
    uint32_t t1 = kTd0[s1 >> 24] ^ kTd1[(s0 >> 16) & 0xff] ^ kTd2[(s3 >> 8) & 0xff] ^ kTd3[s2 & 0xff] ^ rk[r][1];
    uint32_t t2 = kTd0[s2 >> 24] ^ kTd1[(s1 >> 16) & 0xff] ^ kTd2[(s0 >> 8) & 0xff] ^ kTd3[s3 & 0xff] ^ rk[r][2];
    uint32_t t3 = kTd0[s3 >> 24] ^ kTd1[(s2 >> 16) & 0xff] ^ kTd2[(s1 >> 8) & 0xff] ^ kTd3[s0 & 0xff] ^ rk[r][3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  const uint32_t* last = rk[rounds];
  StoreBe32(
      Word(kInvSbox[s0 >> 24], kInvSbox[(s3 >> 16) & 0xff], kInvSbox[(s2 >> 8) & 0xff], kInvSbox[s1 & 0xff]) ^ last[0],
      out);
  StoreBe32(
      Word(kInvSbox[s1 >> 24], kInvSbox[(s0 >> 16) & 0xff], kInvSbox[(s3 >> 8) & 0xff], kInvSbox[s2 & 0xff]) ^ last[1],
      out + 4);
  StoreBe32(
      Word(kInvSbox[s2 >> 24], kInvSbox[(s1 >> 16) & 0xff], kInvSbox[(s0 >> 8) & 0xff], kInvSbox[s3 & 0xff]) ^ last[2],
      out + 8);
  StoreBe32(
      Word(kInvSbox[s3 >> 24], kInvSbox[(s2 >> 16) & 0xff], kInvSbox[(s1 >> 8) & 0xff], kInvSbox[s0 & 0xff]) ^ last[3],
      out + 12);
}

void CRijndael::xorChain(unsigned char* target, const unsigned char* source) {
  requireKey();
  for (int i = 0; i < 16; ++i) target[i] ^= source[i];
}

void CRijndael::encryptData(const unsigned char* in, unsigned char* out, size_t n, int mode) {
  requireKey();
  CheckLength(n, SIZE_MAX);
  if (accel::HasAes()) {
    if (mode == CBC) {
      accel::AesEncryptCbc(encRoundKeys, rounds, chain, in, out, n / 16);
    } else {
      accel::AesEncryptEcb(encRoundKeys, rounds, in, out, n / 16);
    }
    return;
  }
  auto* block = reinterpret_cast<unsigned char*>(workB);
  for (size_t off = 0; off < n; off += 16) {
    if (mode == CBC) {
      // The block is copied first because the XOR would otherwise change the caller's input.
      std::memcpy(block, in + off, 16);
      xorChain(block, chain);
      encryptBlock(block, out + off);
      // The ciphertext just written becomes the chain for the next block, or for the next call.
      std::memcpy(chain, out + off, 16);
    } else {
      encryptBlock(in + off, out + off);
    }
  }
  if (mode == CBC) WipeBytes(workB, sizeof workB);
}

void CRijndael::decryptData(const unsigned char* in, unsigned char* out, size_t n, int mode) {
  requireKey();
  CheckLength(n, kMaxDecryptLength);
  if (accel::HasAes()) {
    if (mode == CBC) {
      accel::AesDecryptCbc(decRoundKeys, rounds, chain, in, out, n / 16);
    } else {
      accel::AesDecryptEcb(decRoundKeys, rounds, in, out, n / 16);
    }
    return;
  }
  auto* saved = reinterpret_cast<unsigned char*>(workA);
  for (size_t off = 0; off < n; off += 16) {
    if (mode == CBC) {
      // With in equal to out, decryptBlock overwrites the ciphertext that the next block needs as
      // its chain, so it is saved first. The chain may be replaced only after the XOR has used its
      // old value.
      std::memcpy(saved, in + off, 16);
      decryptBlock(in + off, out + off);
      xorChain(out + off, chain);
      std::memcpy(chain, saved, 16);
    } else {
      decryptBlock(in + off, out + off);
    }
  }
}

}  // namespace zl::crypto
