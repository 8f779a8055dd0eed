/*
 * Runs RSA key operations on a smart card through a PKCS #11 module. Each operation enters through
 * CardStep, which takes the lock on g_card, has LoadCardModule load, bind and initialise a module
 * if none is ready, and then calls Run. Run opens a session on one slot, logs in with the PIN,
 * finds the key, does the work and undoes the login and the session. The same template serves two
 * struct layouts, picked by NewModule. Failures travel up as false and reach the caller as an
 * empty result, and exceptions are stopped on the way.
 */
#include "unlock/smart_card.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "crypto/codecs.h"
#include "platform/dynamic_library.h"
#include "platform/vendor_libraries.h"
#include "unlock/pkcs11.h"

namespace zl::unlock {
namespace {

using crypto::SecureBytes;
namespace p11 = pkcs11;

enum class KeyOperation { kReadPublicKey, kEncrypt, kDecrypt };

// A card value larger than this is not a key's: the module is answering nonsense.
constexpr uint64_t kMaxValueLength = 1 << 20;

// One loaded module, seen through the layout its platform builds modules with.
class CardModule {
 public:
  virtual ~CardModule() = default;
  // Calls C_GetFunctionList at |getFunctionList| and checks the list; false when the module
  // cannot be used.
  virtual bool Bind(void* getFunctionList) = 0;
  virtual bool Initialize() = 0;
  virtual bool TokenPresent() = 0;
  // The card step and |operation| on the key it finds; false when anything failed.
  virtual bool Run(KeyOperation operation, const SecureBytes& pin, const SecureBytes& input, SecureBytes* out) = 0;
};

// Abi supplies the integer width and struct layout for the calls into the module, so the code here
// must not assume either. Initialize must follow a successful Bind, because Fn reads the function
// list that Bind stored.
template <class Abi>
class CardModuleT final : public CardModule {
  using F = p11::Functions<Abi>;
  using UL = typename Abi::ULong;
  using Attr = typename Abi::Attribute;
  using Mech = typename Abi::Mechanism;

 public:
  bool Bind(void* getFunctionList) override {
    if (!getFunctionList) return false;
    void* list = nullptr;
    if (reinterpret_cast<typename F::GetFunctionList>(getFunctionList)(&list) != p11::CKR_OK || !list) return false;
    // Fn later casts and calls entries without a null test, so the required ones are checked here.
    // list_ is set after the loop, so a refused list is not kept.
    for (p11::Entry e : p11::kRequiredEntries) {
      if (!p11::EntryAt<Abi>(list, e)) return false;
    }
    list_ = list;
    return true;
  }

  bool Initialize() override {
    UL rv = Fn<typename F::Initialize>(p11::kInitialize)(nullptr);
    // The same module may have been initialised elsewhere in the process; PKCS #11 reports that
    // with its own code, and the module is usable then too.
    return rv == p11::CKR_OK || rv == p11::CKR_CRYPTOKI_ALREADY_INITIALIZED;
  }

  bool TokenPresent() override {
    UL count = 0;
    return Fn<typename F::GetSlotList>(p11::kGetSlotList)(1, nullptr, &count) == p11::CKR_OK && count > 0;
  }

  bool Run(KeyOperation operation, const SecureBytes& pin, const SecureBytes& input, SecureBytes* out) override {
    auto getSlotList = Fn<typename F::GetSlotList>(p11::kGetSlotList);
    UL count = 0;
    // Asks for the number first and for the slots second. The cap of 4096 bounds the allocation
    // when a module reports a senseless number.
    if (getSlotList(1, nullptr, &count) != p11::CKR_OK || count == 0 || count > 4096) return false;
    std::vector<UL> slots(count);
    if (getSlotList(1, slots.data(), &count) != p11::CKR_OK || count == 0) return false;
    // The set of slots can shrink between the two calls: with 3 announced and 2 filled in, the
    // vector is cut to 2. std::min keeps a larger count from adding slots that were not filled in.
    slots.resize(std::min<size_t>(count, slots.size()));

    // The first slot that opens a session is the only one used, whatever happens on it.
    UL session = 0;
    auto opened = std::find_if(slots.begin(), slots.end(), [&](UL slot) {
      return Fn<typename F::OpenSession>(p11::kOpenSession)(slot, p11::CKF_SERIAL_SESSION_RW, nullptr, nullptr,
                                                            &session) == p11::CKR_OK;
    });
    if (opened == slots.end()) return false;

    SecureBytes pinCopy(pin);  // the module takes a writable buffer
    UL login =
        Fn<typename F::Login>(p11::kLogin)(session, p11::CKU_USER, Bytes(pinCopy), static_cast<UL>(pinCopy.size()));
    // Wiped before the login result is looked at, so it happens whether or not the PIN was
    // accepted.
    pinCopy.Wipe();
    bool ok = false;
    if (login == p11::CKR_OK || login == p11::CKR_USER_ALREADY_LOGGED_IN) {
      UL key = 0;
      if (FindKey(session, operation == KeyOperation::kDecrypt, &key))
        ok = RunOnKey(operation, session, key, input, out);
    }
    // Log out only what this call logged in: a login the user already had stays.
    if (login == p11::CKR_OK) Fn<typename F::Logout>(p11::kLogout)(session);
    // Closes all sessions this application has on the slot, not just the one opened above.
    Fn<typename F::CloseAllSessions>(p11::kCloseAllSessions)(*opened);
    return ok;
  }

 private:
  template <class Fp>
  Fp Fn(p11::Entry e) const {
    return reinterpret_cast<Fp>(p11::EntryAt<Abi>(list_, e));
  }
  static uint8_t* Bytes(std::string& s) { return reinterpret_cast<uint8_t*>(&s[0]); }

  // Searches for an RSA key of the wanted class that is marked for decryption (private) or
  // encryption (public). At most one handle is asked for, so among several matches the module's
  // first is used. Reading the public key uses the public search too, and so also needs a key
  // marked for encryption.
  bool FindKey(UL session, bool privateKey, UL* key) {
    UL keyClass = privateKey ? p11::CKO_PRIVATE_KEY : p11::CKO_PUBLIC_KEY;
    uint8_t yes = 1;
    UL keyType = p11::CKK_RSA;
    Attr search[3] = {{p11::CKA_CLASS, &keyClass, sizeof keyClass},
                      {privateKey ? p11::CKA_DECRYPT : p11::CKA_ENCRYPT, &yes, 1},
                      {p11::CKA_KEY_TYPE, &keyType, sizeof keyType}};
    if (Fn<typename F::FindObjectsInit>(p11::kFindObjectsInit)(session, search, 3) != p11::CKR_OK) return false;
    UL found = 0;
    UL rv = Fn<typename F::FindObjects>(p11::kFindObjects)(session, key, 1, &found);
    // Ends the search even when it failed; a search left active would make the session refuse the
    // next one.
    Fn<typename F::FindObjectsFinal>(p11::kFindObjectsFinal)(session);
    return rv == p11::CKR_OK && found == 1;
  }

  bool RunOnKey(KeyOperation operation, UL session, UL key, const SecureBytes& input, SecureBytes* out) {
    switch (operation) {
      case KeyOperation::kReadPublicKey:
        return ReadPublicKey(session, key, out);
      case KeyOperation::kEncrypt:
        return Crypt(p11::kEncryptInit, p11::kEncrypt, session, key, input, out);
      case KeyOperation::kDecrypt:
        return Crypt(p11::kDecryptInit, p11::kDecrypt, session, key, input, out);
    }
    return false;
  }

  bool ReadPublicKey(UL session, UL key, SecureBytes* out) {
    auto getAttributes = Fn<typename F::GetAttributeValue>(p11::kGetAttributeValue);
    Attr values[2] = {{p11::CKA_MODULUS, nullptr, 0}, {p11::CKA_PUBLIC_EXPONENT, nullptr, 0}};
    if (getAttributes(session, key, values, 2) != p11::CKR_OK) return false;
    // PKCS #11 reports an attribute that cannot be read as a length of all one bits, which this
    // limit also refuses before a buffer is sized from it.
    if (values[0].length > kMaxValueLength || values[1].length > kMaxValueLength) return false;
    std::string modulus(values[0].length, '\0'), exponent(values[1].length, '\0');
    values[0].value = &modulus[0];
    values[1].value = &exponent[0];
    if (getAttributes(session, key, values, 2) != p11::CKR_OK) return false;
    // The second call may report shorter values, but a length beyond the buffers is refused. For a
    // 2048-bit key the modulus is 256 bytes, 344 characters in base64, and the exponent 65537 is
    // the bytes 01 00 01, written AQAB.
    if (values[0].length > modulus.size() || values[1].length > exponent.size()) return false;
    modulus.resize(values[0].length);
    exponent.resize(values[1].length);
    *out = crypto::base64Encode(modulus) + "|" + crypto::base64Encode(exponent);
    return true;
  }

  // Encrypt or decrypt |input| with PKCS #1 v1.5: ask for the length, then fill.
  bool Crypt(p11::Entry init, p11::Entry run, UL session, UL key, const SecureBytes& input, SecureBytes* out) {
    Mech mechanism = {p11::CKM_RSA_PKCS, nullptr, 0};
    if (Fn<typename F::CryptInit>(init)(session, &mechanism, key) != p11::CKR_OK) return false;
    SecureBytes in(input);
    auto crypt = Fn<typename F::Crypt>(run);
    UL length = 0;
    // Asking for the length does not end the operation, so the second call goes on with the same
    // CryptInit. The first length is an upper bound: a 2048-bit key may announce 256 bytes and
    // then decrypt to 32, and the result is cut to 32.
    if (crypt(session, Bytes(in), static_cast<UL>(in.size()), nullptr, &length) != p11::CKR_OK) return false;
    if (length > kMaxValueLength) return false;
    SecureBytes result(length, '\0');
    if (crypt(session, Bytes(in), static_cast<UL>(in.size()), Bytes(result), &length) != p11::CKR_OK) return false;
    if (length > result.size()) return false;
    result.resize(length);
    *out = std::move(result);
    return true;
  }

  const void* list_ = nullptr;
};

// The loaded module; guarded by its lock for the whole of every call.
struct CardState {
  std::mutex lock;
  std::unique_ptr<CardModule> module;
  bool ready = false;
};
CardState g_card;

std::unique_ptr<CardModule> NewModule() {
  if (platform::CardModulesArePacked()) return std::make_unique<CardModuleT<p11::PackedAbi>>();
  return std::make_unique<CardModuleT<p11::NaturalAbi>>();
}

// Loads and initialises the first candidate module once, then asks whether a token is present.
bool LoadCardModule() {
  // ready turns true after binding and initialising have both worked, so a failed attempt is
  // repeated from the start by the next call.
  if (!g_card.ready) {
    platform::DynamicLibrary library;
    for (const std::string& candidate : platform::CardModuleCandidates()) {
      if (candidate.empty()) continue;
      library = platform::DynamicLibrary(candidate);
      // The first library that loads is the one tried; if it then fails to bind or initialise,
      // later candidates are not looked at.
      if (library.loaded()) break;
    }
    if (!library.loaded()) return false;
    // A module stays mapped once loaded: it may have started threads of its own.
    library.keepLoaded();
    std::unique_ptr<CardModule> module = NewModule();
    if (!module->Bind(library.symbol("C_GetFunctionList"))) return false;
    if (!module->Initialize()) return false;
    g_card.module = std::move(module);
    g_card.ready = true;
  }
  // Asked anew on each call, because the card may have been put in or taken out since the last
  // one.
  return g_card.module->TokenPresent();
}

bool CardStep(KeyOperation operation, const SecureBytes& pin, const SecureBytes& input, SecureBytes* out) noexcept {
  try {
    if (pin.empty()) return false;
    std::lock_guard<std::mutex> hold(g_card.lock);
    if (!LoadCardModule()) return false;
    return g_card.module->Run(operation, pin, input, out);
  } catch (...) {
    // An exception can strike after part of a result was written, so the output is wiped before
    // the failure is reported.
    out->Wipe();
    return false;
  }
}

}  // namespace

bool SmartCardSupported() noexcept {
  try {
    std::lock_guard<std::mutex> hold(g_card.lock);
    return LoadCardModule();
  } catch (...) {
    return false;
  }
}

std::string SmartCardPublicKey(const SecureBytes& pin) noexcept {
  SecureBytes out;
  if (!CardStep(KeyOperation::kReadPublicKey, pin, SecureBytes(), &out)) return std::string();
  return out;
}

std::string SmartCardEncrypt(const SecureBytes& data, const SecureBytes& pin) noexcept {
  SecureBytes out;
  if (!CardStep(KeyOperation::kEncrypt, pin, data, &out)) return std::string();
  try {
    return crypto::base64Encode(out);
  } catch (...) {
    return std::string();
  }
}

SecureBytes SmartCardDecrypt(const std::string& cipherText, const SecureBytes& pin) noexcept {
  SecureBytes out;
  try {
    if (pin.empty()) return out;
    SecureBytes cipher = crypto::base64Decode(cipherText);
    if (!CardStep(KeyOperation::kDecrypt, pin, cipher, &out)) out.Wipe();
    // Plaintext goes back as a C string: it ends at its first zero byte.
    size_t nul = out.find('\0');
    if (nul != std::string::npos) {
      crypto::WipeBytes(&out[nul], out.size() - nul);
      out.resize(nul);
    }
  } catch (...) {
    out.Wipe();
  }
  return out;
}

}  // namespace zl::unlock
