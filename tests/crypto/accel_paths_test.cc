// The CPU-instruction paths of AES, SHA-256 and PBKDF2 against the portable code in one run:
// the same bytes for every key length, mode, buffer length and alignment the fast paths treat
// differently (eight-block groups and their remainders, in place, chaining across calls), and
// PBKDF2 against the cryptography library's own. The published vectors run through both paths
// in the <name>_portable runs.
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bus/sha_digest.h"
#include "crypto/cpu_accel.h"
#include "crypto/rijndael.h"
#include "crypto/sha256.h"

namespace zl::crypto {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes Random(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<unsigned char>(rng());
  return b;
}

// Runs |f| with the portable code forced, then returns to the instructions.
template <class F>
auto Portable(F f) {
  testing::ForcePortableCrypto(true);
  auto result = f();
  testing::ForcePortableCrypto(false);
  return result;
}

// Each test starts on the instructions and leaves the switch as it found it (the _portable run
// sets it for the whole program).
class AccelPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ForcePortableCrypto(false);
    if (!accel::HasAes() || !accel::HasSha256()) GTEST_SKIP() << "this CPU lacks the AES or SHA instructions";
  }
  void TearDown() override { testing::ForcePortableCrypto(wasPortable_); }
  std::mt19937 rng{20261216};

 private:
  const bool wasPortable_ = testing::PortableCryptoForced();
};

// One message through a fresh object: encrypt or decrypt, ECB or CBC, out of place or in place,
// and in CBC two calls (the chain carries over).
Bytes Transform(const Bytes& key, const Bytes& iv, const Bytes& in, int mode, bool encrypt, bool inPlace, size_t split) {
  CRijndael aes;
  aes.setKey(key.data(), iv.data(), static_cast<int>(key.size()), 16);
  Bytes out = inPlace ? in : Bytes(in.size());
  const unsigned char* src = inPlace ? out.data() : in.data();
  auto run = [&](size_t off, size_t n) {
    if (encrypt) {
      aes.encryptData(src + off, out.data() + off, n, mode);
    } else {
      aes.decryptData(src + off, out.data() + off, n, mode);
    }
  };
  if (split > 0 && split < in.size()) {
    run(0, split);
    run(split, in.size() - split);
  } else {
    run(0, in.size());
  }
  return out;
}

TEST_F(AccelPaths, AesGivesTheTablesBytesForEveryShapeOfCall) {
  // Lengths around the eight-block groups, and a long one.
  const size_t blockCounts[] = {1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 25, 64, 1000};
  for (size_t keyLength : {16u, 24u, 32u}) {
    const Bytes key = Random(rng, keyLength), iv = Random(rng, 16);
    for (size_t blocks : blockCounts) {
      const Bytes in = Random(rng, 16 * blocks);
      for (int mode : {CRijndael::ECB, CRijndael::CBC}) {
        for (bool encrypt : {true, false}) {
          for (bool inPlace : {false, true}) {
            for (size_t split : {size_t{0}, 16 * (blocks / 2)}) {
              SCOPED_TRACE(::testing::Message() << "key " << keyLength << " blocks " << blocks << " mode " << mode
                                                << (encrypt ? " encrypt" : " decrypt") << (inPlace ? " in place" : "")
                                                << " split " << split);
              const Bytes fast = Transform(key, iv, in, mode, encrypt, inPlace, split);
              const Bytes tables = Portable([&] { return Transform(key, iv, in, mode, encrypt, inPlace, split); });
              ASSERT_EQ(fast, tables);
              // And back: decryption undoes encryption on the instruction path.
              EXPECT_EQ(Transform(key, iv, fast, mode, !encrypt, inPlace, 0), in);
            }
          }
        }
      }
    }
  }
}

TEST_F(AccelPaths, AKeyScheduleFromEitherPathServesTheOther) {
  // Both paths keep the same round-key rows, so an object keyed on one path encrypts and
  // decrypts correctly on the other.
  for (size_t keyLength : {16u, 24u, 32u}) {
    SCOPED_TRACE(keyLength);
    testing::ForcePortableCrypto(false);
    const Bytes key = Random(rng, keyLength), iv = Random(rng, 16), in = Random(rng, 16 * 11);
    const Bytes expected = Transform(key, iv, in, CRijndael::CBC, true, false, 0);
    for (bool keyOnTables : {true, false}) {
      testing::ForcePortableCrypto(keyOnTables);
      CRijndael enc, dec;
      enc.setKey(key.data(), iv.data(), static_cast<int>(keyLength), 16);
      dec.setKey(key.data(), iv.data(), static_cast<int>(keyLength), 16);
      testing::ForcePortableCrypto(!keyOnTables);
      Bytes out(in.size()), back(in.size());
      enc.encryptData(in.data(), out.data(), in.size(), CRijndael::CBC);
      dec.decryptData(out.data(), back.data(), out.size(), CRijndael::CBC);
      EXPECT_EQ(out, expected);
      EXPECT_EQ(back, in);
      unsigned char block[16];
      enc.encryptBlock(in.data(), block);
      dec.decryptBlock(block, block);
      EXPECT_EQ(Bytes(block, block + 16), Bytes(in.begin(), in.begin() + 16));
    }
  }
}

TEST_F(AccelPaths, FailuresAreTheSameOnTheInstructionPath) {
  CRijndael fresh;
  unsigned char buf[32] = {};
  try {
    fresh.encryptData(buf, buf, 32, CRijndael::CBC);
    FAIL() << "no throw";
  } catch (const encryptionerror& e) {
    EXPECT_EQ(e.getMessage(), "Object not Initialized");
  }
  CRijndael aes;
  aes.setKey(buf, buf, 32, 16);
  for (size_t n : {size_t{0}, size_t{17}}) {
    try {
      aes.decryptData(buf, buf, n, CRijndael::ECB);
      FAIL() << "no throw for " << n;
    } catch (const encryptionerror& e) {
      EXPECT_EQ(e.getMessage(), "Data not multiple of Block Size");
    }
  }
}

std::string Digest(const Bytes& data, size_t chunk) {
  Sha256 h;
  for (size_t off = 0; off < data.size(); off += chunk) {
    h.update(data.data() + off, std::min(chunk, data.size() - off));
  }
  unsigned char d[kSha256Length];
  h.finish(d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

std::string ShaDigestHex(int type, const Bytes& data, size_t chunk) {
  bus::ShaDigest d;
  d.init(type);
  for (size_t off = 0; off < data.size(); off += chunk) d.update(data.data() + off, std::min(chunk, data.size() - off));
  return d.finish();
}

TEST_F(AccelPaths, Sha256GivesThePortableDigestForEveryLengthAndSplit) {
  // Every length up to three blocks (all padding cases), a long message, and updates that cut
  // across block edges.
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  lengths.push_back(1 << 20);
  for (size_t n : lengths) {
    const Bytes data = Random(rng, n);
    for (size_t chunk : {size_t{1} << 30, size_t{1}, size_t{63}, size_t{65}, size_t{200}}) {
      if (n > 4096 && chunk < 63) continue;
      SCOPED_TRACE(::testing::Message() << "length " << n << " chunk " << chunk);
      const std::string fast = Digest(data, chunk);
      ASSERT_EQ(fast, Portable([&] { return Digest(data, chunk); }));
      for (int type : {bus::SHA_224, bus::SHA_256}) {
        ASSERT_EQ(ShaDigestHex(type, data, chunk), Portable([&] { return ShaDigestHex(type, data, chunk); }));
      }
    }
  }
}

Bytes Pbkdf2(const Bytes& password, const Bytes& salt, uint32_t iterations, size_t n) {
  Bytes out(n);
  Pbkdf2HmacSha256(password.data(), password.size(), salt.data(), salt.size(), iterations, out.data(), n);
  return out;
}

TEST_F(AccelPaths, Pbkdf2MatchesTheLibraryOnBothPaths) {
  // Passwords around the HMAC block (hashed first when longer), salts around the first inner
  // block, several iteration counts and output lengths of one, two and a part of three blocks.
  for (size_t passwordLength : {0u, 1u, 32u, 63u, 64u, 65u, 150u}) {
    for (size_t saltLength : {0u, 8u, 51u, 52u, 55u, 56u, 60u, 64u, 120u}) {
      const Bytes password = Random(rng, passwordLength), salt = Random(rng, saltLength);
      for (uint32_t iterations : {1u, 2u, 3u, 1000u}) {
        for (size_t n : {32u, 64u, 70u}) {
          SCOPED_TRACE(::testing::Message() << "password " << passwordLength << " salt " << saltLength
                                            << " iterations " << iterations << " length " << n);
          Bytes expected(n);
          CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA256>().DeriveKey(
              expected.data(), n, 0, password.data(), password.size(), salt.data(), salt.size(), iterations);
          ASSERT_EQ(Pbkdf2(password, salt, iterations, n), expected);
          ASSERT_EQ(Portable([&] { return Pbkdf2(password, salt, iterations, n); }), expected);
        }
      }
    }
  }
}

}  // namespace
}  // namespace zl::crypto
