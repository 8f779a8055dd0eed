/*
 * Computes SHA-1, SHA-224, SHA-256, SHA-384 and SHA-512 over data supplied in pieces. init picks
 * the algorithm and its starting state, update feeds whole blocks to the compression and keeps the
 * remainder in block_, and finish pads that remainder and writes the digest as lowercase hex. The
 * calls must come in that order, with a new init for each message. Types up to SHA_256 work on
 * h32_ with 64-byte blocks, the others on h64_ with 128-byte blocks.
 */
#include "bus/sha_digest.h"

#include <cstring>
#include <stdexcept>

#include "crypto/byte_order.h"
#include "crypto/secure_wipe.h"
#include "crypto/sha256.h"

namespace zl::bus {

namespace {

// One constant for each of the 80 rounds, shared by SHA-384 and SHA-512. They are fixed by the
// standard, and a single changed digit would alter every digest of both.
constexpr uint64_t kK512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL, 0x3956c25bf348b538ULL,
    0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL, 0xd807aa98a3030242ULL, 0x12835b0145706fbeULL,
    0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL, 0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL,
    0xc19bf174cf692694ULL, 0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL, 0x983e5152ee66dfabULL,
    0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL, 0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL,
    0x06ca6351e003826fULL, 0x142929670a0e6e70ULL, 0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL,
    0x53380d139d95b3dfULL, 0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL, 0xd192e819d6ef5218ULL,
    0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL, 0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL,
    0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL, 0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL,
    0x682e6ff3d6b2b8a3ULL, 0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL, 0xca273eceea26619cULL,
    0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL, 0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL,
    0x113f9804bef90daeULL, 0x1b710b35131c471bULL, 0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL,
    0x431d67c49c100d4cULL, 0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

// |n| must be 1 to 31 here and 1 to 63 below: with 0, the opposite shift would equal the full
// width, which is undefined.
inline uint32_t Rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint64_t Rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

uint32_t Be32(const uint8_t* p) { return crypto::LoadBe32(p); }
// The first four bytes form the high half, so the bytes 0,0,0,0,0,0,0,1 load as 1 whatever the
// CPU's byte order.
uint64_t Be64(const uint8_t* p) { return (uint64_t(Be32(p)) << 32) | Be32(p + 4); }

}  // namespace

ShaDigest::~ShaDigest() {
  // The block can still hold the end of the message, and the state words are derived from it, so
  // neither is left behind in freed memory.
  crypto::WipeBytes(block_, sizeof block_);
  crypto::WipeBytes(h32_, sizeof h32_);
  crypto::WipeBytes(h64_, sizeof h64_);
}

void ShaDigest::check() const {
  if (type_ < 1 || type_ > 5) throw std::runtime_error("Invalid SHA_TYPE type!");
}

size_t ShaDigest::digestLength() const {
  static const size_t kLen[6] = {0, 20, 28, 32, 48, 64};
  // Gives 0 for a type outside 1 to 5, where check() throws.
  return type_ >= 1 && type_ <= 5 ? kLen[type_] : 0;
}

void ShaDigest::init(int type) {
  // Stored before the check, so after a refused type update and finish throw as well instead of
  // continuing with the earlier algorithm.
  type_ = type;
  check();
  finished_ = false;
  hex_.clear();
  std::memset(digest_, 0, sizeof digest_);
  // SHA-1 fills only five of the state words; clearing them all first keeps the rest from carrying
  // over an earlier message.
  std::memset(h32_, 0, sizeof h32_);
  std::memset(h64_, 0, sizeof h64_);
  std::memset(block_, 0, sizeof block_);
  countLow_ = countHigh_ = 0;
  used_ = 0;
  static const uint32_t kSha1[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  static const uint32_t kSha224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                      0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
  static const uint64_t kSha384[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                                      0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                                      0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
  static const uint64_t kSha512[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                      0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                      0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
  switch (type_) {
    case SHA_1: std::memcpy(h32_, kSha1, sizeof kSha1); break;
    case SHA_224: std::memcpy(h32_, kSha224, sizeof kSha224); break;
    case SHA_256: std::memcpy(h32_, crypto::kSha256Init, sizeof crypto::kSha256Init); break;
    case SHA_384: std::memcpy(h64_, kSha384, sizeof kSha384); break;
    // check() has already limited the type, so only SHA-512 gets here.
    default: std::memcpy(h64_, kSha512, sizeof kSha512); break;
  }
}

// Mixes the full block_ into the state. The caller must have filled the whole block and resets
// used_ itself.
void ShaDigest::compress() {
  if (type_ == SHA_1) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = Be32(block_ + 4 * t);
    for (int t = 16; t < 80; ++t) w[t] = Rotl32(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = h32_[0], b = h32_[1], c = h32_[2], d = h32_[3], e = h32_[4];
    for (int t = 0; t < 80; ++t) {
      uint32_t f, k;
      // The function and constant change every 20 rounds: t = 39 still uses the second pair, t =
      // 40 the third.
      if (t < 20) f = (b & c) | (~b & d), k = 0x5a827999;
      else if (t < 40) f = b ^ c ^ d, k = 0x6ed9eba1;
      else if (t < 60) f = (b & c) | (b & d) | (c & d), k = 0x8f1bbcdc;
      else f = b ^ c ^ d, k = 0xca62c1d6;
      uint32_t tmp = Rotl32(a, 5) + f + e + k + w[t];
      e = d, d = c, c = Rotl32(b, 30), b = a, a = tmp;
    }
    // The round results are added to the previous state rather than replacing it, which chains
    // each block to the ones before.
    h32_[0] += a, h32_[1] += b, h32_[2] += c, h32_[3] += d, h32_[4] += e;
    crypto::WipeBytes(w, sizeof w);
  } else if (type_ <= SHA_256) {
    // SHA-224 and SHA-256 share the compression (on the CPU's SHA instructions where present).
    crypto::Sha256Blocks(h32_, block_, 1);
  } else {
    uint64_t w[80];
    for (int t = 0; t < 16; ++t) w[t] = Be64(block_ + 8 * t);
    for (int t = 16; t < 80; ++t) {
      uint64_t s0 = Rotr64(w[t - 15], 1) ^ Rotr64(w[t - 15], 8) ^ (w[t - 15] >> 7);
      uint64_t s1 = Rotr64(w[t - 2], 19) ^ Rotr64(w[t - 2], 61) ^ (w[t - 2] >> 6);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint64_t v[8];
    std::memcpy(v, h64_, sizeof v);
    for (int t = 0; t < 80; ++t) {
      uint64_t S1 = Rotr64(v[4], 14) ^ Rotr64(v[4], 18) ^ Rotr64(v[4], 41);
      uint64_t ch = (v[4] & v[5]) ^ (~v[4] & v[6]);
      uint64_t t1 = v[7] + S1 + ch + kK512[t] + w[t];
      uint64_t S0 = Rotr64(v[0], 28) ^ Rotr64(v[0], 34) ^ Rotr64(v[0], 39);
      uint64_t maj = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      // Moves each word one place down; the old v[7] is overwritten but is already part of t1. The
      // regions overlap, hence memmove. After the move v[4] holds the old v[3], so adding t1
      // completes it, and v[0] is set anew. The sums above must be taken before the shift.
      std::memmove(v + 1, v, 7 * sizeof(uint64_t));
      v[4] += t1;
      v[0] = t1 + S0 + maj;
    }
    for (int i = 0; i < 8; ++i) h64_[i] += v[i];
    crypto::WipeBytes(w, sizeof w);
  }
}

void ShaDigest::update(const void* data, size_t n) {
  check();
  const auto* p = static_cast<const uint8_t*>(data);
  size_t blockSize = type_ <= SHA_256 ? 64 : 128;
  uint64_t bits = uint64_t(n) << 3;
  uint64_t before = countLow_;
  // The message length is kept in bits as a 128-bit number. A sum smaller than before means the
  // low half wrapped: from 2^64 - 8, one more byte gives 0 and carries 1. The shift by 3 loses the
  // top three bits of |n|, which n >> 61 adds to the high half.
  countLow_ += bits;
  if (countLow_ < before) ++countHigh_;
  countHigh_ += uint64_t(n) >> 61;
  while (n > 0) {
    // Allowed only with block_ empty, since bytes must be hashed in order. For SHA-256 with 10
    // bytes waiting and 200 arriving, 54 fill the block, two whole blocks (128) go directly, and
    // 18 are kept.
    if (used_ == 0 && n >= blockSize && (type_ == SHA_224 || type_ == SHA_256)) {
      // Whole blocks straight from the caller's buffer.
      crypto::Sha256Blocks(h32_, p, n / blockSize);
      p += n / blockSize * blockSize;
      n %= blockSize;
      continue;
    }
    size_t take = blockSize - used_ < n ? blockSize - used_ : n;
    std::memcpy(block_ + used_, p, take);
    used_ += take, p += take, n -= take;
    // A full block is compressed at once, so used_ is below the block size on return; finish
    // relies on that room for its 0x80 byte.
    if (used_ == blockSize) {
      compress();
      used_ = 0;
    }
  }
}

const std::string& ShaDigest::finish() {
  check();
  size_t blockSize = type_ <= SHA_256 ? 64 : 128;
  size_t lenBytes = type_ <= SHA_256 ? 8 : 16;
  block_[used_++] = 0x80;
  // The length must fit behind the 0x80 byte. For SHA-256, 55 waiting bytes make used_ 56 and
  // still fit; 56 make it 57, so this block is closed with zeros and the length goes into another.
  if (used_ > blockSize - lenBytes) {
    std::memset(block_ + used_, 0, blockSize - used_);
    compress();
    used_ = 0;
  }
  std::memset(block_ + used_, 0, blockSize - used_);
  // Written backwards from the last byte, making the length big-endian: a 3-byte message is 24
  // bits and ends in 0x18. The 128-byte block types put the high half in the eight bytes before
  // it.
  for (int i = 0; i < 8; ++i) block_[blockSize - 1 - i] = static_cast<uint8_t>(countLow_ >> (8 * i));
  if (lenBytes == 16)
    for (int i = 0; i < 8; ++i) block_[blockSize - 9 - i] = static_cast<uint8_t>(countHigh_ >> (8 * i));
  compress();
  size_t len = digestLength();
  for (size_t i = 0; i < len; ++i) {
    // Takes each word's most significant byte first: i = 5 reads word 1 shifted right by 16.
    // Stopping at |len| is what shortens SHA-224 and SHA-384.
    digest_[i] = type_ <= SHA_256 ? static_cast<uint8_t>(h32_[i / 4] >> (24 - 8 * (i % 4)))
                                  : static_cast<uint8_t>(h64_[i / 8] >> (56 - 8 * (i % 8)));
  }
  static const char kHex[] = "0123456789abcdef";
  hex_.clear();
  for (size_t i = 0; i < len; ++i) {
    hex_ += kHex[digest_[i] >> 4];
    hex_ += kHex[digest_[i] & 15];
  }
  finished_ = true;
  // The reference is to a member: the next init empties it, and it dies with the object.
  return hex_;
}

std::string Sha256Hex(const std::string& bytes) {
  try {
    ShaDigest d;
    d.init(SHA_256);
    d.update(bytes.data(), bytes.size());
    // Returned by value, so the text outlives |d|. A failure gives an empty string, which cannot
    // be confused with a real digest of 64 digits.
    return d.finish();
  } catch (...) {
    return {};
  }
}

}  // namespace zl::bus
