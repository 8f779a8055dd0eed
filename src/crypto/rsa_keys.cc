/*
 * Creates, loads and uses RSA keys held as hex text of DER, and encrypts private keys for storage
 * with AES-256-CBC, all through Crypto++. The RSA operations decode their hex arguments, load the
 * key through a helper that rejects damaged or trailing data, run the library operation and return
 * hex. Failures, library exceptions among them, come back as an empty string or false, so callers
 * have to test each result. Operations that need randomness build a new SeededPool per call and
 * give up if it is not ok. generateWrappedKeys joins both halves: it makes a pair and encrypts the
 * private text.
 */
#include "crypto/rsa_keys.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/oaep.h>
#include <cryptopp/pssr.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include "crypto/hex_hash.h"
#include "crypto/seeded_pool.h"

namespace zl::crypto {

namespace {

using OaepEncryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Encryptor;
using OaepDecryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Decryptor;
using Signer = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Signer;
using Verifier = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA256>::Verifier;

constexpr unsigned kModulusBits = 2048;
constexpr long kPublicExponent = 17;
const char kWrapOpen[] = "ZephlockPrivateKey<";
const char kWrapClose[] = ">ZephlockPrivateKey";

const unsigned char* Bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
// This overload gives the library a place to write. The string must already have its full size,
// and the pointer goes stale once the string is resized.
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(&s[0]); }

// A key loads when the DER is one whole structure (no bytes after it) and the numbers are
// consistent; a damaged key fails here rather than somewhere inside the arithmetic.
bool LoadPrivate(const std::string& der, CryptoPP::RSA::PrivateKey* key) {
  if (der.empty()) return false;
  try {
    CryptoPP::StringSource source(der, true);
    key->BERDecode(source);
    // The source has no filter attached, so bytes that BERDecode did not consume are still
    // retrievable here; even one extra byte rejects the key.
    if (source.MaxRetrievable() != 0) return false;
    // Level 1 checks that the numbers fit together, such as p * q = n, but does not test the
    // primes. It therefore needs no random numbers, and NullRNG would throw if asked for one.
    return key->Validate(CryptoPP::NullRNG(), 1);
  } catch (const CryptoPP::Exception&) {
    return false;
  }
}

bool LoadPublic(const std::string& der, CryptoPP::RSA::PublicKey* key) {
  if (der.empty()) return false;
  try {
    CryptoPP::StringSource source(der, true);
    key->BERDecode(source);
    if (source.MaxRetrievable() != 0) return false;
    // A public key has no primes to compare with its modulus, so level 0 covers only basic checks
    // on the modulus and exponent.
    return key->Validate(CryptoPP::NullRNG(), 0);
  } catch (const CryptoPP::Exception&) {
    return false;
  }
}

bool LoadPrivateText(const std::string& text, CryptoPP::RSA::PrivateKey* key) {
  // Text that decodes to nothing needs no check here, since LoadPrivate refuses an empty DER.
  SecureBytes der = fromHex(text);
  return LoadPrivate(der, key);
}

bool LoadPublicText(const std::string& text, CryptoPP::RSA::PublicKey* key) { return LoadPublic(fromHex(text), key); }

// The IV rule shared by both directions: empty means the key's first 16 bytes.
bool PickIv(const std::string& key, const std::string& iv, std::string* out) {
  // This is the only key length check for both AES functions, so it has to come before the key is
  // used, including for the copy of its first 16 bytes.
  if (key.size() != 32) return false;
  if (iv.empty()) {
    // With this rule the 32-byte key alone is enough to open the result; no IV has to be stored
    // beside it.
    out->assign(key, 0, 16);
    return true;
  }
  if (iv.size() != 16) return false;
  *out = iv;
  return true;
}

}  // namespace

std::string aesCbcEncrypt(const std::string& key, const std::string& plain, const std::string& iv) {
  SecureBytes ivBytes;
  if (!PickIv(key, iv, &ivBytes)) return {};
  std::string out;
  try {
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(Bytes(key), key.size(), Bytes(ivBytes));
    // The true argument pumps the whole input inside the constructor, so out is complete when this
    // statement ends. The source owns the filter, and the filter owns the sink, so neither is
    // deleted here. Padding adds 1 to 16 bytes: 16 bytes of text give 32 and empty text gives 16,
    // so an empty result means failure.
    CryptoPP::StringSource source(plain, true,
                                  new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(out)));
  } catch (const CryptoPP::Exception&) {
    return {};
  }
  return out;
}

SecureBytes aesCbcDecrypt(const std::string& key, const std::string& cipher, const std::string& iv) {
  SecureBytes ivBytes;
  if (!PickIv(key, iv, &ivBytes)) return {};
  SecureBytes out;
  try {
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption decryption(Bytes(key), key.size(), Bytes(ivBytes));
    // Bad padding and partial blocks are reported by an exception from this constructor. An empty
    // result is ambiguous for the caller, because text that was empty before encryption also
    // decrypts to it.
    CryptoPP::StringSource source(cipher, true,
                                  new CryptoPP::StreamTransformationFilter(decryption, new CryptoPP::StringSink(out)));
  } catch (const CryptoPP::Exception&) {
    // The filter has already released every block but the last: that is unauthenticated
    // garbage under a wrong key, so nothing of it is returned.
    return {};
  }
  return out;
}

bool generateRsaKeyPair(RsaKeyPair* out) {
  try {
    SeededPool rng;
    if (!rng.ok()) return false;
    CryptoPP::InvertibleRSAFunction privateKey;
    privateKey.Initialize(rng, kModulusBits, CryptoPP::Integer(kPublicExponent));
    // The pair is built in a local and copied to out as the last step, so a failure part way
    // leaves the caller's object unchanged.
    RsaKeyPair pair;
    SecureBytes privateDer;
    CryptoPP::StringSink privateSink(privateDer);
    privateKey.DEREncode(privateSink);  // PKCS #8 PrivateKeyInfo
    pair.privateKeyText = toHex(privateDer);
    // Copying into the base class keeps only the modulus and the exponent, so the private numbers
    // cannot reach the public encoding.
    CryptoPP::RSAFunction publicKey(privateKey);
    std::string publicDer;
    CryptoPP::StringSink publicSink(publicDer);
    publicKey.DEREncode(publicSink);  // X.509 SubjectPublicKeyInfo
    pair.publicKeyText = toHex(publicDer);
    if (pair.privateKeyText.empty() || pair.publicKeyText.empty()) return false;
    *out = pair;
    return true;
  } catch (const CryptoPP::Exception&) {
    return false;
  }
}

std::string rsaPublicFromPrivate(const std::string& privateKeyText) {
  try {
    CryptoPP::RSA::PrivateKey privateKey;
    if (!LoadPrivateText(privateKeyText, &privateKey)) return {};
    // The same base-class copy as in generateRsaKeyPair, which makes the public text match the one
    // generated with this private key.
    CryptoPP::RSAFunction publicKey(privateKey);
    std::string der;
    CryptoPP::StringSink sink(der);
    publicKey.DEREncode(sink);
    return toHex(der);
  } catch (const CryptoPP::Exception&) {
    return {};
  }
}

std::string rsaEncrypt(const std::string& publicKeyText, const std::string& plainHex) {
  SecureBytes plain = fromHex(plainHex);
  // An empty plaintext is refused because rsaDecrypt treats a zero-length message as a failure.
  if (plain.empty()) return {};
  try {
    SeededPool rng;
    if (!rng.ok()) return {};
    CryptoPP::RSA::PublicKey publicKey;
    if (!LoadPublicText(publicKeyText, &publicKey)) return {};
    OaepEncryptor encryptor(publicKey);
    // OAEP with SHA-1 takes 42 bytes of the modulus length, so a 2048-bit key accepts at most 256
    // - 42 = 214 bytes.
    if (plain.size() > encryptor.FixedMaxPlaintextLength()) return {};
    std::string cipher(encryptor.FixedCiphertextLength(), '\0');
    encryptor.Encrypt(rng, Bytes(plain), plain.size(), Bytes(cipher));
    return toHex(cipher);
  } catch (const CryptoPP::Exception&) {
    return {};
  }
}

SecureBytes rsaDecrypt(const std::string& privateKeyText, const std::string& cipherHex) {
  std::string cipher = fromHex(cipherHex);
  if (cipher.empty()) return {};
  try {
    CryptoPP::RSA::PrivateKey privateKey;
    if (!LoadPrivateText(privateKeyText, &privateKey)) return {};
    OaepDecryptor decryptor(privateKey);
    if (cipher.size() != decryptor.FixedCiphertextLength()) return {};
    // A ciphertext representative must be below the modulus; c + n would otherwise open as c.
    if (CryptoPP::Integer(Bytes(cipher), cipher.size()) >= privateKey.GetModulus()) return {};
    SeededPool rng;  // blinding
    if (!rng.ok()) return {};
    // The message length is known only after decoding, so the buffer starts at the largest
    // possible size and is cut to the real length below.
    SecureBytes plain(decryptor.FixedMaxPlaintextLength(), '\0');
    CryptoPP::DecodingResult result = decryptor.Decrypt(rng, Bytes(cipher), cipher.size(), Bytes(plain));
    // Wrong padding is reported through isValidCoding and not by an exception, so it has to be
    // tested here.
    if (!result.isValidCoding || result.messageLength == 0) return {};
    plain.resize(result.messageLength);
    return SecureBytes(toHex(plain));
  } catch (const CryptoPP::Exception&) {
    return {};
  }
}

std::string rsaSign(const std::string& privateKeyText, const std::string& messageHex) {
  std::string message = fromHex(messageHex);
  if (message.empty()) return {};
  try {
    SeededPool rng;
    if (!rng.ok()) return {};
    CryptoPP::RSA::PrivateKey privateKey;
    if (!LoadPrivateText(privateKeyText, &privateKey)) return {};
    Signer signer(privateKey);
    std::string signature(signer.MaxSignatureLength(), '\0');
    // SignMessage hashes the message itself, so callers pass the message and not its digest. The
    // buffer is allocated at the maximum length and trimmed to the count returned.
    size_t n = signer.SignMessage(rng, Bytes(message), message.size(), Bytes(signature));
    signature.resize(n);
    return toHex(signature);
  } catch (const CryptoPP::Exception&) {
    return {};
  }
}

bool rsaVerify(const std::string& publicKeyText, const std::string& signatureHex, const std::string& messageHex) {
  std::string signature = fromHex(signatureHex);
  std::string message = fromHex(messageHex);
  // Unlike signing, verification uses only public numbers and needs no random pool.
  if (signature.empty() || message.empty()) return false;
  try {
    CryptoPP::RSA::PublicKey publicKey;
    if (!LoadPublicText(publicKeyText, &publicKey)) return false;
    Verifier verifier(publicKey);
    // A signature is exactly the modulus length and below the modulus; anything else is not a
    // signature, whatever it reduces to.
    if (signature.size() != verifier.SignatureLength()) return false;
    if (CryptoPP::Integer(Bytes(signature), signature.size()) >= publicKey.GetModulus()) return false;
    return verifier.VerifyMessage(Bytes(message), message.size(), Bytes(signature), signature.size());
  } catch (const CryptoPP::Exception&) {
    return false;
  }
}

std::string wrapPrivateKey(const std::string& key, const std::string& privateKeyText) {
  SecureBytes framed = std::string(kWrapOpen) + privateKeyText + kWrapClose;
  // aesCbcEncrypt also checks the key length, so a key that is not 32 bytes shows up here as an
  // empty cipher.
  std::string cipher = aesCbcEncrypt(key, framed, std::string());
  return cipher.empty() ? std::string() : toHex(cipher);
}

bool generateWrappedKeys(const std::string& keyHex, std::string* wrappedPrivateKeyText, std::string* publicKeyText) {
  if (keyHex.empty()) return false;
  // A key that cannot wrap fails before the slow prime search rather than after it.
  SecureBytes key = fromHex(keyHex);
  if (key.size() != 32) return false;
  RsaKeyPair pair;
  if (!generateRsaKeyPair(&pair)) return false;
  std::string wrapped = wrapPrivateKey(key, pair.privateKeyText);
  // The outputs are assigned only after wrapping has worked, so a false return leaves both of the
  // caller's strings as they were.
  if (wrapped.empty()) return false;
  *wrappedPrivateKeyText = wrapped;
  *publicKeyText = pair.publicKeyText;
  return true;
}

bool isLoadablePrivateKeyDer(const std::string& der) {
  // The parsed key is thrown away; only the verdict of the same checks that the RSA operations
  // apply is returned.
  CryptoPP::RSA::PrivateKey key;
  return LoadPrivate(der, &key);
}

bool isLoadablePublicKeyDer(const std::string& der) {
  CryptoPP::RSA::PublicKey key;
  return LoadPublic(der, &key);
}

}  // namespace zl::crypto
