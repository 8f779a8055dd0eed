// The CPU's own AES and SHA-256 instructions, found at run time (x86-64: AES-NI and the SHA
// extensions; 64-bit ARM: the ARMv8 cryptography extension where the compiler offers it).
//
// CRijndael, ShaDigest, sha256Hex and PBKDF2 call these when the CPU has them and their portable
// code otherwise; both give the same bytes. The instruction paths also make no secret-dependent
// memory accesses (the table lookups of the portable AES do).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zl::crypto::accel {

// True when the hardware path of each family is in use (the CPU has it and no test forced the
// portable code).
bool HasAes();
bool HasSha256();

// AES round keys exactly as CRijndael keeps them: row r holds the four big-endian words of round
// key r (rows 0..rounds); the decryption rows are the equivalent inverse cipher's, in reverse
// order. Only call these when HasAes().
using RoundKeyRows = uint32_t[15][8];

// SubWord of the FIPS-197 key expansion (the S-box on each byte of |w|).
uint32_t AesSubWord(uint32_t w);
// InvMixColumns on every word of rows 1..rounds-1 (the equivalent inverse cipher's keys).
void AesInvMixColumnRows(RoundKeyRows dec, int rounds);
// |blocks| 16-byte blocks; |in| and |out| may be the same buffer.
void AesEncryptEcb(const RoundKeyRows enc, int rounds, const unsigned char* in, unsigned char* out, size_t blocks);
void AesDecryptEcb(const RoundKeyRows dec, int rounds, const unsigned char* in, unsigned char* out, size_t blocks);
// CBC with the running chaining value |chain| (16 bytes, updated to the last ciphertext block).
void AesEncryptCbc(const RoundKeyRows enc, int rounds, unsigned char* chain, const unsigned char* in,
                   unsigned char* out, size_t blocks);
void AesDecryptCbc(const RoundKeyRows dec, int rounds, unsigned char* chain, const unsigned char* in,
                   unsigned char* out, size_t blocks);

// SHA-256 compression of |blocks| 64-byte blocks into |state| (eight words, a..h). Only call
// when HasSha256().
void Sha256Blocks(uint32_t state[8], const unsigned char* data, size_t blocks);

}  // namespace zl::crypto::accel

namespace zl::crypto::testing {
// Test-only: true makes every caller use the portable code (AES tables, portable SHA-256) as on
// a CPU without the instructions; false returns to what the CPU offers. The shipped library never
// calls it and does not export it.
void ForcePortableCrypto(bool portable);
bool PortableCryptoForced();
}  // namespace zl::crypto::testing
