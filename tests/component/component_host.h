// A small stand-in for the browser's component manager: it loads the library by file name,
// reads its module record through NSModule (current hosts) or NSGetModule (older hosts),
// creates instances by class id or contract id and calls their methods by slot index through
// the object's method table, exactly as a host does. Its view of the record and interfaces is
// its own, written from what a host expects, so a layout slip in the library shows up here.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"

namespace zl::test {

using nsresult = uint32_t;

struct ComponentId {
  uint32_t m0;
  uint16_t m1, m2;
  uint8_t m3[8];
  bool operator==(const ComponentId& o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};

constexpr ComponentId kZephlockClass = {0xF5F13A1B, 0xF2A2, 0x4FC8, {0x96, 0x47, 0x51, 0x6D, 0xC0, 0xA0, 0x69, 0xA0}};
constexpr ComponentId kZephlockInterface = {
    0x91BFB235, 0x792E, 0x4F74, {0x96, 0x7E, 0x3A, 0x0D, 0x22, 0x84, 0x63, 0x86}};
constexpr ComponentId kSupports = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr ComponentId kFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr ComponentId kLegacyModule = {0x7392D032, 0x5371, 0x11D3, {0x99, 0x4E, 0x00, 0x80, 0x5F, 0xD2, 0x6F, 0xEE}};
constexpr ComponentId kRegistrar = {0x2417CBFE, 0x65AD, 0x48A6, {0xB4, 0xB6, 0xEB, 0x84, 0xDB, 0x17, 0x43, 0x92}};

// The module record as the host reads it (version 2).
struct ModuleView {
  struct ClassEntry {
    const ComponentId* cid;
    bool service;
    const void* getFactoryProc;
    nsresult (*constructorProc)(void* outer, const ComponentId& iid, void** result);
  };
  struct ContractEntry {
    const char* contractid;
    const ComponentId* cid;
  };
  struct CategoryEntry {
    const char* category;
    const char* entry;
    const char* value;
  };
  uint32_t version;
  const ClassEntry* classes;
  const ContractEntry* contracts;
  const CategoryEntry* categories;
  const void* getFactoryProc;
  const void* loadProc;
  const void* unloadProc;
};

// Calls method |slot| of |object| through its method table.
template <class R = nsresult, class... A>
R CallSlot(void* object, int slot, A... args) {
  using Fn = R (*)(void*, A...);
  void** table = *static_cast<void***>(object);
  return reinterpret_cast<Fn>(table[slot])(object, args...);
}
inline nsresult QueryInterfaceOf(void* o, const ComponentId& iid, void** r) { return CallSlot(o, 0, &iid, r); }
inline uint32_t AddRefOf(void* o) { return CallSlot<uint32_t>(o, 1); }
inline uint32_t ReleaseOf(void* o) { return CallSlot<uint32_t>(o, 2); }

// One registration the module reported through self-registration.
struct Registration {
  ComponentId cid;
  std::string className;
  bool hasContract;
  std::string contract;
  void* location;  // as passed by the module
};

class ComponentHost {
 public:
  explicit ComponentHost(const std::string& libraryPath);
  ~ComponentHost();
  ComponentHost(const ComponentHost&) = delete;
  ComponentHost& operator=(const ComponentHost&) = delete;

  bool loaded() const { return library_.loaded(); }
  // The record through the NSModule data export (null when missing).
  const ModuleView* record() const { return record_; }

  // Current scheme: the record's class entry for |cid|, its constructor procedure.
  nsresult CreateInstance(const ComponentId& cid, void* outer, const ComponentId& iid, void** result) const;
  // The contract id mapped through the record's contract table, then as above.
  nsresult CreateInstanceByContractID(const char* contractid, void* outer, const ComponentId& iid, void** result) const;

  // Older scheme: the module object NSGetModule handed out (the host holds one reference).
  nsresult GetLegacyModule(void** module);
  // GetClassObject for |cid| as a factory, CreateInstance on it, then the factory released.
  nsresult CreateInstanceThroughModule(const ComponentId& cid, void* outer, const ComponentId& iid, void** result);
  // Runs the module's self-registration against a registrar of ours and returns what it
  // registered; |status| receives RegisterSelf's answer.
  std::vector<Registration> RegisterThroughModule(nsresult* status);

 private:
  platform::DynamicLibrary library_;
  const ModuleView* record_ = nullptr;
  void* legacyModule_ = nullptr;
};

}  // namespace zl::test
