// CRijndael against published vectors, its exact failure messages and its CBC chaining.
#include "crypto/rijndael.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "hex_util.h"

namespace zl::crypto {
namespace {

using test::Hex;
using test::U;
using test::Unhex;

// One single-block case, all in hex. The length of the key text selects the AES variant: 32, 48 or
// 64 digits for 16, 24 or 32 bytes. The expected texts are compared with Hex output, so they must
// be lower case.
struct BlockVector {
  const char* source;
  const char* key;
  const char* plain;
  const char* cipher;
};

// FIPS-197 Appendix C.1-C.3 (example vectors), and NIST CAVP AESAVS ECBGFSbox128/192/256.rsp,
// COUNT = 0 (all-zero keys).
const BlockVector kBlockVectors[] = {
    {"FIPS-197 C.1", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"FIPS-197 C.2", "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"FIPS-197 C.3", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"CAVP ECBGFSbox128 #0", "00000000000000000000000000000000", "f34481ec3cc627bacd5dc3fb08f273e6",
     "0336763e966d92595a567cc9ce537f5e"},
    {"CAVP ECBGFSbox192 #0", "000000000000000000000000000000000000000000000000", "1b077a6af4b7f98229de786d7516b639",
     "275cfc0413d8ccb70513c3859b1d0f72"},
    {"CAVP ECBGFSbox256 #0", "0000000000000000000000000000000000000000000000000000000000000000",
     "014730f80ac625fe84f026c60bfd547d", "5c9d844ed46f9885085e5d6a4f94c7d7"},
};

TEST(Rijndael, PublishedBlockVectorsEncryptAndDecrypt) {
  const unsigned char zero[16] = {};
  for (const auto& v : kBlockVectors) {
    SCOPED_TRACE(v.source);
    std::string key = Unhex(v.key), plain = Unhex(v.plain), cipher = Unhex(v.cipher);
    CRijndael aes;
    ASSERT_TRUE(aes.setKey(U(key), zero, static_cast<int>(key.size()), 16));
    // The round count is the key length in 32-bit words plus 6: 16 bytes are 4 words and give 10
    // rounds, 24 give 12 and 32 give 14.
    EXPECT_EQ(aes.getRounds(), key.size() == 16 ? 10 : key.size() == 24 ? 12 : 14);
    std::string out(16, '\0');
    aes.encryptBlock(U(plain), U(out));
    EXPECT_EQ(Hex(out), v.cipher);
    // Input and output are the same buffer, so the method may not overwrite input bytes it still
    // needs.
    aes.decryptBlock(U(out), U(out));  // in place
    EXPECT_EQ(Hex(out), v.plain);
  }
}

// NIST SP 800-38A Appendix F.1 (ECB) and F.2 (CBC), four blocks each.
struct ModeVector {
  const char* source;
  int mode;
  const char* key;
  const char* cipher;
};
// 64 bytes, shared by every entry of kModeVectors.
const char kSp80038aPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
// The ECB entries are keyed with this too, and their expected bytes hold only if ECB ignores it.
const char kSp80038aIv[] = "000102030405060708090a0b0c0d0e0f";
// The order matters: later tests pick entry 2 (ECB with a 256-bit key) and entry 5 (CBC with a
// 256-bit key) by index.
const ModeVector kModeVectors[] = {
    {"F.1.1 ECB-AES128", CRijndael::ECB, "2b7e151628aed2a6abf7158809cf4f3c",
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {"F.1.3 ECB-AES192", CRijndael::ECB, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
    {"F.1.5 ECB-AES256", CRijndael::ECB, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {"F.2.1 CBC-AES128", CRijndael::CBC, "2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"F.2.3 CBC-AES192", CRijndael::CBC, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"F.2.5 CBC-AES256", CRijndael::CBC, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

TEST(Rijndael, Sp80038aEcbAndCbcVectors) {
  const std::string plain = Unhex(kSp80038aPlain), iv = Unhex(kSp80038aIv);
  for (const auto& v : kModeVectors) {
    SCOPED_TRACE(v.source);
    const std::string key = Unhex(v.key);
    std::string out(plain.size(), '\0');
    {
      CRijndael aes;
      aes.setKey(U(key), U(iv), static_cast<int>(key.size()), 16);
      aes.encryptData(U(plain), U(out), plain.size(), v.mode);
      EXPECT_EQ(Hex(out), v.cipher);
    }
    {
      // A new object is needed because encrypting in CBC moved the chain on; decrypting with the
      // first one would start from the last ciphertext block instead of the IV and garble the
      // first block.
      CRijndael aes;
      aes.setKey(U(key), U(iv), static_cast<int>(key.size()), 16);
      // In CBC each ciphertext block is also XORed into the next plaintext block, so working in
      // place requires keeping a copy before it is overwritten.
      aes.decryptData(U(out), U(out), out.size(), v.mode);  // in place
      EXPECT_EQ(Hex(out), kSp80038aPlain);
    }
  }
}

// Runs |op| and returns the message of the encryptionerror it throws ("" when none).
std::string ErrorOf(const std::function<void()>& op) {
  // Only encryptionerror is turned into text. An exception of another type passes through and
  // makes gtest fail the test.
  try {
    op();
  } catch (const encryptionerror& e) {
    // Callers catch it as the standard exception; the text comes from the accessor.
    const std::exception& base = e;
    EXPECT_NE(base.what(), nullptr);
    return e.getMessage();
  }
  return "";
}

TEST(Rijndael, FailuresCarryTheirExactMessages) {
  const std::string key(32, '\x11');
  const unsigned char zero[16] = {};
  unsigned char buf[64] = {};
  // Wraps an operation so that each run gets its own object with a 32-byte key, and no chain or
  // key carries over between cases. The operation is captured by copy because the parameter is
  // gone when the wrapper runs; the key and zero block are captured by reference and outlive the
  // table.
  auto keyed = [&](const std::function<void(CRijndael&)>& op) {
    return [&, op] {
      CRijndael aes;
      aes.setKey(U(key), zero, 32, 16);
      op(aes);
    };
  };
  // The same wrapper without setKey, for calls that must fail on an unkeyed object and for
  // failures of setKey itself.
  auto fresh = [](const std::function<void(CRijndael&)>& op) {
    return [op] {
      CRijndael aes;
      op(aes);
    };
  };
  struct Case {
    const char* name;
    std::function<void()> op;
    // An empty message means the operation must not throw. The two huge lengths are multiples of
    // 16 (1048576016 is 16 * 65536001), so a remainder check alone would let them through; only a
    // size limit can refuse them.
    const char* message;
  } cases[] = {
      {"no key", fresh([&](CRijndael& a) { a.setKey(nullptr, zero, 32, 16); }), "Empty key"},
      {"20-byte key", fresh([&](CRijndael& a) { a.setKey(U(key), zero, 20, 16); }), "Incorrect key length"},
      {"0-byte key", fresh([&](CRijndael& a) { a.setKey(U(key), zero, 0, 16); }), "Incorrect key length"},
      {"encryptBlock", fresh([&](CRijndael& a) { a.encryptBlock(buf, buf); }), "Object not Initialized"},
      {"decryptBlock", fresh([&](CRijndael& a) { a.decryptBlock(buf, buf); }), "Object not Initialized"},
      {"xorChain", fresh([&](CRijndael& a) { a.xorChain(buf, buf + 16); }), "Object not Initialized"},
      {"encryptData", fresh([&](CRijndael& a) { a.encryptData(buf, buf, 16); }), "Object not Initialized"},
      {"decryptData", fresh([&](CRijndael& a) { a.decryptData(buf, buf, 16); }), "Object not Initialized"},
      {"encrypt 0", keyed([&](CRijndael& a) { a.encryptData(buf, buf, 0); }), "Data not multiple of Block Size"},
      {"encrypt 17", keyed([&](CRijndael& a) { a.encryptData(buf, buf, 17, 1); }), "Data not multiple of Block Size"},
      {"decrypt 0", keyed([&](CRijndael& a) { a.decryptData(buf, buf, 0); }), "Data not multiple of Block Size"},
      {"decrypt 17", keyed([&](CRijndael& a) { a.decryptData(buf, buf, 17, 1); }), "Data not multiple of Block Size"},
      // Over the upper bound: refused before the (small) buffers are touched.
      {"decrypt 1048576016", keyed([&](CRijndael& a) { a.decryptData(buf, buf, 1048576016, 1); }),
       "Data not multiple of Block Size"},
      {"decrypt SIZE_MAX-15", keyed([&](CRijndael& a) { a.decryptData(buf, buf, SIZE_MAX - 15, 0); }),
       "Data not multiple of Block Size"},
      {"keyed block works", keyed([&](CRijndael& a) { a.encryptData(buf, buf, 64, 1); }), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.op), c.message) << c.name;
}

TEST(Rijndael, FailedSetKeyKeepsThePreviousKey) {
  const std::string key = Unhex(kBlockVectors[0].key), plain = Unhex(kBlockVectors[0].plain);
  const unsigned char zero[16] = {};
  CRijndael aes;
  aes.setKey(U(key), zero, 16, 16);
  EXPECT_EQ(ErrorOf([&] { aes.setKey(U(key), zero, 20, 16); }), "Incorrect key length");
  EXPECT_EQ(ErrorOf([&] { aes.setKey(nullptr, zero, 32, 16); }), "Empty key");
  std::string out(16, '\0');
  // Encrypting after both refusals shows that the round keys are still those of the 16-byte key:
  // setKey has to check its arguments before it changes any state.
  aes.encryptBlock(U(plain), U(out));
  EXPECT_EQ(Hex(out), kBlockVectors[0].cipher);
  // Would read 20 or 32 if a refused call had stored its length first.
  EXPECT_EQ(aes.getKeyLength(), 16);
}

// The running chain carries over between calls: two calls equal one over the joined data, in
// both directions; it is never reset to the installed value.
TEST(Rijndael, CbcChainCarriesOverAcrossCalls) {
  const std::string key = Unhex(kModeVectors[5].key), iv = Unhex(kSp80038aIv), plain = Unhex(kSp80038aPlain);
  std::string first(32, '\0'), second(32, '\0');
  CRijndael enc;
  enc.setKey(U(key), U(iv), 32, 16);
  enc.encryptData(U(plain), U(first), 32, CRijndael::CBC);
  // Starts from the last ciphertext block of the first call, bytes 16 to 31 of that output, which
  // is why the joined halves equal the published 64 bytes.
  enc.encryptData(U(plain) + 32, U(second), 32, CRijndael::CBC);
  EXPECT_EQ(Hex(first + second), kModeVectors[5].cipher);

  // Encrypting the first half again continues the chain rather than starting over.
  std::string again(32, '\0');
  // The chain now holds the last block of the second half, so the same plaintext must encrypt
  // differently. Equal output would mean the chain had gone back to the IV.
  enc.encryptData(U(plain), U(again), 32, CRijndael::CBC);
  EXPECT_NE(again, first);

  const std::string cipher = first + second;
  std::string back(64, '\0');
  CRijndael dec;
  dec.setKey(U(key), U(iv), 32, 16);
  // Split as 16 and 48 bytes where encryption used 32 and 32: the cuts need not match, as long as
  // each falls on a block edge. The second call needs ciphertext bytes 0 to 15 as its chain; a
  // wrong chain would spoil plaintext bytes 16 to 31.
  dec.decryptData(U(cipher), U(back), 16, CRijndael::CBC);
  dec.decryptData(U(cipher) + 16, U(back) + 16, 48, CRijndael::CBC);
  EXPECT_EQ(Hex(back), kSp80038aPlain);
}

TEST(Rijndael, EveryModeButOneIsEcb) {
  const std::string key = Unhex(kModeVectors[2].key), plain = Unhex(kSp80038aPlain), iv = Unhex(kSp80038aIv);
  // Mode 1 is the one value left out. Negative and large numbers are included to show that an
  // unknown mode falls back to ECB and is not refused.
  for (int mode : {0, 2, 3, -1, 99}) {
    CRijndael aes;
    aes.setKey(U(key), U(iv), 32, 16);
    std::string out(64, '\0');
    aes.encryptData(U(plain), U(out), 64, mode);
    EXPECT_EQ(Hex(out), kModeVectors[2].cipher) << mode;
    // The same object decrypts without a new setKey, which works because ECB leaves no chain
    // behind. If one of these modes chained, both this result and the ciphertext above would
    // differ.
    aes.decryptData(U(out), U(out), 64, mode);
    EXPECT_EQ(Hex(out), kSp80038aPlain) << mode;
  }
}

TEST(Rijndael, XorChainXorsSixteenBytes) {
  const std::string key(16, '\0');
  CRijndael aes;
  // The key's value does not matter here, but xorChain throws on an object without one. The null
  // chain must be accepted, unlike a null key.
  aes.setKey(U(key), nullptr, 16, 16);
  unsigned char target[17], source[16];
  for (int i = 0; i < 16; ++i) {
    target[i] = static_cast<unsigned char>(i);
    source[i] = 0xff;
  }
  // A guard just past the block: it changes if xorChain writes more than 16 bytes.
  target[16] = 0x5a;
  aes.xorChain(target, source);
  // XOR with 0xff flips every bit, so byte 3 goes from 0x03 to 0xfc, and a skipped byte would keep
  // its old value and be noticed.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(target[i], 0xff ^ i);
  EXPECT_EQ(target[16], 0x5a);
}

}  // namespace
}  // namespace zl::crypto
