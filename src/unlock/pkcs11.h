// Our own declarations of the PKCS #11 (Cryptoki 2.x) calls the smart card adapter makes, for
// both layouts modules are built with. A layout ("Abi") gives the width of the standard's
// unsigned long, the attribute and mechanism records, and where the function list's entry
// points start after its 2-byte version. The platform says which layout its modules use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zl::unlock::pkcs11 {

// Return values and constants, with the standard's names.
constexpr uint32_t CKR_OK = 0;
constexpr uint32_t CKR_USER_ALREADY_LOGGED_IN = 0x100;
constexpr uint32_t CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191;
constexpr uint32_t CKF_SERIAL_SESSION_RW = 6;  // CKF_SERIAL_SESSION | CKF_RW_SESSION
constexpr uint32_t CKU_USER = 1;
constexpr uint32_t CKA_CLASS = 0;
constexpr uint32_t CKA_KEY_TYPE = 0x100;
constexpr uint32_t CKA_ENCRYPT = 0x104;
constexpr uint32_t CKA_DECRYPT = 0x105;
constexpr uint32_t CKA_MODULUS = 0x120;
constexpr uint32_t CKA_PUBLIC_EXPONENT = 0x122;
constexpr uint32_t CKO_PUBLIC_KEY = 2;
constexpr uint32_t CKO_PRIVATE_KEY = 3;
constexpr uint32_t CKK_RSA = 0;
constexpr uint32_t CKM_RSA_PKCS = 1;

// Positions of the entry points in the function list, after the version.
enum Entry : int {
  kInitialize = 0,
  kFinalize = 1,
  kGetSlotList = 4,
  kOpenSession = 12,
  kCloseAllSessions = 14,
  kLogin = 18,
  kLogout = 19,
  kGetAttributeValue = 24,
  kFindObjectsInit = 26,
  kFindObjects = 27,
  kFindObjectsFinal = 28,
  kEncryptInit = 29,
  kEncrypt = 30,
  kDecryptInit = 33,
  kDecrypt = 34,
};
// Every entry point the adapter requires (C_Finalize is required but never called).
constexpr Entry kRequiredEntries[] = {
    kInitialize,       kFinalize,        kGetSlotList, kOpenSession,      kLogin,
    kLogout,           kFindObjectsInit, kFindObjects, kFindObjectsFinal, kGetAttributeValue,
    kCloseAllSessions, kEncryptInit,     kEncrypt,     kDecryptInit,      kDecrypt};

#pragma pack(push, 1)
// Windows modules: 1-byte packing, 32-bit unsigned long (attributes and mechanisms 16 bytes).
struct PackedAbi {
  using ULong = uint32_t;
  struct Attribute {
    ULong type;
    void* value;
    ULong length;
  };
  struct Mechanism {
    ULong type;
    void* parameter;
    ULong length;
  };
  static constexpr size_t kFirstEntry = 2;
};
#pragma pack(pop)
static_assert(sizeof(PackedAbi::Attribute) == 16 && sizeof(PackedAbi::Mechanism) == 16, "packed layout");

// Linux modules: natural alignment, 64-bit unsigned long.
struct NaturalAbi {
  using ULong = uint64_t;
  struct Attribute {
    ULong type;
    void* value;
    ULong length;
  };
  struct Mechanism {
    ULong type;
    void* parameter;
    ULong length;
  };
  static constexpr size_t kFirstEntry = sizeof(void*);
};
static_assert(sizeof(NaturalAbi::Attribute) == 24, "natural layout");

// The entry points, typed for one layout.
template <class Abi>
struct Functions {
  using UL = typename Abi::ULong;
  using Attr = typename Abi::Attribute;
  using Mech = typename Abi::Mechanism;
  using GetFunctionList = UL (*)(void** list);
  using Initialize = UL (*)(void* args);
  using GetSlotList = UL (*)(uint8_t tokenPresent, UL* slots, UL* count);
  using OpenSession = UL (*)(UL slot, UL flags, void* application, void* notify, UL* session);
  using CloseAllSessions = UL (*)(UL slot);
  using Login = UL (*)(UL session, UL userType, uint8_t* pin, UL pinLength);
  using Logout = UL (*)(UL session);
  using FindObjectsInit = UL (*)(UL session, Attr* attributes, UL count);
  using FindObjects = UL (*)(UL session, UL* objects, UL maxObjects, UL* count);
  using FindObjectsFinal = UL (*)(UL session);
  using GetAttributeValue = UL (*)(UL session, UL object, Attr* attributes, UL count);
  using CryptInit = UL (*)(UL session, Mech* mechanism, UL key);
  using Crypt = UL (*)(UL session, uint8_t* in, UL inLength, uint8_t* out, UL* outLength);
};

// The entry point at |index| of the function list at |list| (read byte-wise: in the packed
// layout the pointers are not aligned).
template <class Abi>
void* EntryAt(const void* list, int index) {
  void* fn = nullptr;
  std::memcpy(&fn, static_cast<const unsigned char*>(list) + Abi::kFirstEntry + index * sizeof(void*), sizeof fn);
  return fn;
}

}  // namespace zl::unlock::pkcs11
