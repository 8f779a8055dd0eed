// CRijndael: our own AES (FIPS-197) over 16-byte blocks, ECB or CBC, 128/192/256-bit keys.
//
// On a CPU with AES instructions (crypto/cpu_accel.h) the key schedule and the blocks run on
// them, eight blocks at a time where the mode allows (ECB, CBC decryption), with no table
// lookups; elsewhere the constant tables below do the work. Results, messages and errors are
// the same either way.
//
// Use it in this order: construct (on the stack), setKey, one encryptData or decryptData, let
// it go out of scope. Every failure throws encryptionerror. The object owns no heap memory and
// wipes its round keys and chaining values when it goes away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace zl::crypto {

// The one exception of the block cipher. Its message is one of "Empty key", "Incorrect key
// length", "Object not Initialized" and "Data not multiple of Block Size". Callers catch it as
// std::exception; what() is the standard one, getMessage() gives the text.
class encryptionerror : public std::exception {
 public:
  explicit encryptionerror(const char* text) : message(text) {}
  ~encryptionerror() override = default;
  virtual const std::string& getMessage() const { return message; }

 private:
  std::string message;
};

class CRijndael {
 public:
  // Mode numbers of encryptData/decryptData: 1 is CBC, every other value is ECB.
  static constexpr int ECB = 0;
  static constexpr int CBC = 1;
  // decryptData refuses more than this many bytes.
  static constexpr size_t kMaxDecryptLength = 1048576000;  // 0x3E800000

  CRijndael() = default;
  virtual ~CRijndael();
  CRijndael(const CRijndael&) = delete;
  CRijndael& operator=(const CRijndael&) = delete;

  // setKey installs |keyLength| (16, 24 or 32) key bytes and the 16-byte chaining value
  // |chainValue| into both the initial and the running chain. |blockLength| is always 16. It
  // returns true or throws ("Empty key" when |key| is null, "Incorrect key length"); after a
  // failure the previous key stays installed.
  bool setKey(const unsigned char* key, const unsigned char* chainValue, int keyLength, int blockLength);

  // One 16-byte block; |in| and |out| may be the same buffer.
  void encryptBlock(const unsigned char* in, unsigned char* out);
  void decryptBlock(const unsigned char* in, unsigned char* out);
  // XORs the 16 bytes of |source| into |target|.
  void xorChain(unsigned char* target, const unsigned char* source);

  // Transforms |n| bytes of |in| into |out| (same length; the same buffer is allowed). |n| must
  // be a non-zero multiple of 16, and for decryption at most kMaxDecryptLength. In CBC mode the
  // running chain carries over from one call to the next.
  void encryptData(const unsigned char* in, unsigned char* out, size_t n, int mode = ECB);
  void decryptData(const unsigned char* in, unsigned char* out, size_t n, int mode = ECB);

  // The same over char buffers.
  void encryptData(const char* in, char* out, size_t n, int mode = ECB) {
    encryptData(reinterpret_cast<const unsigned char*>(in), reinterpret_cast<unsigned char*>(out), n, mode);
  }
  void decryptData(const char* in, char* out, size_t n, int mode = ECB) {
    decryptData(reinterpret_cast<const unsigned char*>(in), reinterpret_cast<unsigned char*>(out), n, mode);
  }

  int getKeyLength() const { return keyLength; }
  int getBlockSize() const { return blockSize; }
  int getRounds() const { return rounds; }

 private:
  void requireKey() const;

  bool keyReady = false;
  uint32_t encRoundKeys[15][8] = {};  // row r holds the four words of round r
  uint32_t decRoundKeys[15][8] = {};  // equivalent inverse cipher, rounds in reverse order
  int keyLength = 0;
  int blockSize = 16;
  int rounds = 0;
  unsigned char initialChain[32] = {};
  unsigned char chain[32] = {};
  uint32_t keyWords[8] = {};  // key expansion work area
  uint32_t workA[8] = {};     // CBC decryption: the ciphertext block, so in-place works
  uint32_t workB[8] = {};     // CBC encryption: plaintext XOR chain
};

}  // namespace zl::crypto
