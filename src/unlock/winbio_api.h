// The few types and entry points of the operating system's biometric service that the adapter
// uses, written from what it relies on. The library is loaded at run time; nothing here links
// against it. 64-bit Windows has one calling convention, so plain function types suffice.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zl::unlock::winbio_api {

using HRESULT = int32_t;
using SessionHandle = uint32_t;

constexpr uint32_t kFactorFingerprint = 8;  // WINBIO_TYPE_FINGERPRINT
constexpr uint32_t kPoolSystem = 1;         // WINBIO_POOL_SYSTEM
constexpr uint32_t kFlagDefault = 0;
constexpr uint8_t kSubtypeAny = 0xFF;     // WINBIO_SUBTYPE_ANY
constexpr uint32_t kIdentityTypeSid = 3;  // WINBIO_ID_TYPE_SID
constexpr size_t kMaxSidSize = 68;
// The default database is named by the pointer value 1, not by an id.
inline void* DefaultDatabase() { return reinterpret_cast<void*>(static_cast<uintptr_t>(1)); }

constexpr HRESULT kOk = 0;
constexpr HRESULT kUnknownId = static_cast<HRESULT>(0x80098003u);
constexpr HRESULT kCanceled = static_cast<HRESULT>(0x80098004u);
constexpr HRESULT kNoMatch = static_cast<HRESULT>(0x80098005u);
constexpr HRESULT kEnrollmentInProgress = static_cast<HRESULT>(0x80098007u);
constexpr HRESULT kBadCapture = static_cast<HRESULT>(0x80098008u);

// An identity record of the SID kind (the record's union is as large as this member).
struct Identity {
  uint32_t type;
  uint32_t sidSize;
  uint8_t sid[kMaxSidSize];
};
static_assert(sizeof(Identity) == 76, "identity record layout");

// A unit description; the adapter reads only the unit id, its first field.
struct UnitSchema {
  uint32_t unitId;
};

using WinBioFree = HRESULT (*)(void* address);
using WinBioEnumBiometricUnits = HRESULT (*)(uint32_t factor, UnitSchema** units, size_t* count);
using WinBioOpenSession = HRESULT (*)(uint32_t factor, uint32_t pool, uint32_t flags, uint32_t* units, size_t unitCount,
                                      void* database, SessionHandle* session);
using WinBioVerify = HRESULT (*)(SessionHandle session, Identity* identity, uint8_t subFactor, uint32_t* unitId,
                                 uint8_t* match, uint32_t* rejectDetail);
using WinBioCancel = HRESULT (*)(SessionHandle session);
using WinBioCloseSession = HRESULT (*)(SessionHandle session);
using WinBioEnumEnrollments = HRESULT (*)(SessionHandle session, uint32_t unitId, Identity* identity,
                                          uint8_t** subFactors, size_t* subFactorCount);
// Looked up so that a service without them counts as unusable; never called.
using WinBioAny = void (*)();

}  // namespace zl::unlock::winbio_api
