/*
 * Computes SHA-256 digests and derives keys with PBKDF2 over HMAC-SHA-256. The hashing runs
 * through one block function on an eight-word state, which Blocks() picks from an accelerated and
 * a portable version. Sha256 collects input in block_ until 64 bytes are ready, and finish pads
 * the rest and writes the digest without resetting the object, so each message needs a new one.
 * Pbkdf2HmacSha256 sets the state of a Sha256 object directly to resume from a saved key state,
 * and calls the block function itself for the repeated iterations.
 */
#include "crypto/sha256.h"

#include <cstring>

#include "crypto/byte_order.h"
#include "crypto/cpu_accel.h"
#include "crypto/secure_wipe.h"

namespace zl::crypto {

const uint32_t kSha256Init[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

alignas(16) const uint32_t kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {

constexpr const uint32_t* kK = kSha256RoundConstants;

// There is no case for n = 0, which would shift by 32; the callers here pass constants between 2
// and 25.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void PortableBlocks(uint32_t state[8], const unsigned char* data, size_t blocks) {
  uint32_t w[64];
  for (; blocks > 0; --blocks, data += 64) {
    for (int t = 0; t < 16; ++t) w[t] = LoadBe32(data + 4 * t);
    // Each further word mixes four earlier ones: w[16] comes from w[0], w[1], w[9] and w[14]. The
    // sums are meant to wrap at 32 bits.
    for (int t = 16; t < 64; ++t) {
      const uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; ++t) {
      const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[t] + w[t];
      const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The comma operators run left to right, so each variable takes its neighbour's old value.
      // In particular e must be computed before d is replaced by c.
      h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    state[0] += a, state[1] += b, state[2] += c, state[3] += d;
    state[4] += e, state[5] += f, state[6] += g, state[7] += h;
  }
  WipeBytes(w, sizeof w);
}

using BlocksFn = void (*)(uint32_t*, const unsigned char*, size_t);

BlocksFn Blocks() { return accel::HasSha256() ? accel::Sha256Blocks : PortableBlocks; }

}  // namespace

void Sha256Blocks(uint32_t state[8], const unsigned char* data, size_t blocks) { Blocks()(state, data, blocks); }

Sha256::Sha256() { std::memcpy(state_, kSha256Init, sizeof state_); }

Sha256::~Sha256() {
  WipeBytes(state_, sizeof state_);
  WipeBytes(block_, sizeof block_);
}

void Sha256::update(const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  bytes_ += n;
  if (used_ > 0) {
    // With 60 bytes waiting and 10 arriving, take is 4: the full block is hashed and the other 6
    // bytes start the next one.
    const size_t take = n < 64 - used_ ? n : 64 - used_;
    std::memcpy(block_ + used_, p, take);
    used_ += take, p += take, n -= take;
    // Without this return the last line would set used_ to the remaining n, which is 0 here, and
    // the buffered bytes would be lost.
    if (used_ < 64) return;
    Sha256Blocks(state_, block_, 1);
    used_ = 0;
  }
  // Whole blocks straight from the caller's buffer.
  if (n >= 64) {
    Sha256Blocks(state_, p, n / 64);
    p += n / 64 * 64;
    n %= 64;
  }
  if (n > 0) std::memcpy(block_, p, n);
  used_ = n;
}

void Sha256::finish(unsigned char digest[kSha256Length]) {
  const uint64_t bits = bytes_ * 8;
  // update leaves used_ between 0 and 63, so there is room for this byte.
  block_[used_++] = 0x80;
  // The last 8 bytes of the final block hold the bit length. A 55-byte message leaves used_ at 56
  // and still fits; 56 bytes leave 57 and need a second block.
  if (used_ > 56) {
    std::memset(block_ + used_, 0, 64 - used_);
    Sha256Blocks(state_, block_, 1);
    used_ = 0;
  }
  std::memset(block_ + used_, 0, 56 - used_);
  StoreBe32(static_cast<uint32_t>(bits >> 32), block_ + 56);
  StoreBe32(static_cast<uint32_t>(bits), block_ + 60);
  Sha256Blocks(state_, block_, 1);
  for (int i = 0; i < 8; ++i) StoreBe32(state_[i], digest + 4 * i);
}

void Pbkdf2HmacSha256(const unsigned char* password, size_t passwordLength, const unsigned char* salt,
                      size_t saltLength, uint32_t iterations, unsigned char* out, size_t outLength) {
  if (iterations == 0) iterations = 1;
  const BlocksFn blocks = Blocks();

  // The HMAC key block: the password, or its digest when longer than a block, then zeros.
  unsigned char pad[64] = {};
  if (passwordLength > 64) {
    Sha256 h;
    h.update(password, passwordLength);
    h.finish(pad);
  } else if (passwordLength > 0) {
    std::memcpy(pad, password, passwordLength);
  }
  // The states after the inner and the outer key block, computed once for every iteration.
  uint32_t inner[8], outer[8];
  std::memcpy(inner, kSha256Init, sizeof inner);
  std::memcpy(outer, kSha256Init, sizeof outer);
  for (unsigned char& b : pad) b ^= 0x36;
  blocks(inner, pad, 1);
  // XOR with 0x36 again undoes the inner padding, so one pass turns the inner key block into the
  // outer one.
  for (unsigned char& b : pad) b ^= 0x36 ^ 0x5c;
  blocks(outer, pad, 1);
  WipeBytes(pad, sizeof pad);

  // One block holds a 32-byte digest and its padding: a message of 64 + 32 bytes in all.
  unsigned char msg[64] = {};
  msg[32] = 0x80;
  // 96 bytes are 768 bits, or 0x0300, so byte 62 is 3 and byte 63 stays 0. Digests only overwrite
  // the first 32 bytes, so this padding serves every iteration.
  msg[62] = 0x03;  // 768 bits
  uint32_t state[8], sum[8];

  for (uint32_t index = 1; outLength > 0; ++index) {
    // U1 = HMAC(password, salt || index), through the general code (any salt length).
    {
      Sha256 h;
      std::memcpy(h.state_, inner, sizeof inner);
      // The key block is already in the inner state, so it has to be counted for the length in the
      // padding: a 16-byte salt gives 64 + 16 + 4 = 84 bytes.
      h.bytes_ = 64;
      const unsigned char count[4] = {static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
                                      static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
      h.update(salt, saltLength);
      h.update(count, 4);
      h.finish(msg);
    }
    std::memcpy(state, outer, sizeof state);
    blocks(state, msg, 1);
    std::memcpy(sum, state, sizeof sum);
    // U2.. Uc: two compressions each, from the saved key states.
    for (uint32_t j = 1; j < iterations; ++j) {
      for (int i = 0; i < 8; ++i) StoreBe32(state[i], msg + 4 * i);
      std::memcpy(state, inner, sizeof state);
      blocks(state, msg, 1);
      for (int i = 0; i < 8; ++i) StoreBe32(state[i], msg + 4 * i);
      std::memcpy(state, outer, sizeof state);
      blocks(state, msg, 1);
      for (int i = 0; i < 8; ++i) sum[i] ^= state[i];
    }
    unsigned char t[kSha256Length];
    for (int i = 0; i < 8; ++i) StoreBe32(sum[i], t + 4 * i);
    // The last block may be cut short: for 40 bytes the first pass writes 32 and the second 8.
    const size_t take = outLength < kSha256Length ? outLength : kSha256Length;
    std::memcpy(out, t, take);
    out += take, outLength -= take;
    WipeBytes(t, sizeof t);
  }
  // Anyone holding these two states could compute HMACs without the password, so they are wiped
  // like the password block.
  WipeBytes(inner, sizeof inner);
  WipeBytes(outer, sizeof outer);
  WipeBytes(state, sizeof state);
  WipeBytes(sum, sizeof sum);
  WipeBytes(msg, sizeof msg);
}

}  // namespace zl::crypto
