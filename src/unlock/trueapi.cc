/*
 * Keeps small records in the vendor's card store and reads them back. The public functions build a
 * TrueApiCall, which locks, loads the library and opens the context and identity; those that touch
 * a record then work through a Card, whose destructor releases the card before the TrueApiCall
 * closes the rest. That order rests on declaring the TrueApiCall first and the Card second. The
 * entry points and handles in g_trueApi hold good only between opening and closing, so no card or
 * handle may be kept from one call to the next.
 */
#include "unlock/trueapi.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#include "crypto/secure_wipe.h"
#include "platform/dynamic_library.h"
#include "platform/known_folders.h"
#include "platform/multibyte.h"
#include "platform/os_version.h"
#include "platform/vendor_libraries.h"
#include "text/utf.h"

namespace zl::unlock {
namespace {

// Our declarations of the vendor functions. Handles are opaque values the library fills through
// the addresses it is given; every call that answers returns a 16-bit status, 0 for success.
using Handle = void*;
using Status = int16_t;
using TA_Init_t = Status (*)(const char* reserved, const char* product, int32_t flags, Handle* context);
using TA_Free_t = Status (*)(Handle* context);
using TA_SetProperty_t = Status (*)(Handle* context, int32_t property, const void* value, int32_t size);
using TA_GetApp_t = Status (*)(Handle* context, int32_t which, Handle* application);
using TA_GetIdentity_t = Status (*)(Handle* context, int32_t which, Handle* identity);
using TA_App_Release_t = Status (*)(Handle* application);
using TA_Id_Release_t = Status (*)(Handle* identity);
using TA_Id_CreateCard_t = Status (*)(Handle* identity, const char* name, int32_t kind, Handle* card);
using TA_Id_GetCard_t = Status (*)(Handle* identity, const char* name, int32_t kind, int32_t mode, Handle* card);
using TA_Card_SetProperty_t = Status (*)(Handle* card, int32_t flags, int32_t property, const char16_t* value,
                                         int32_t size);
using TA_Card_GetProperty_t = Status (*)(Handle* card, int32_t property, int32_t bufferSize, void* buffer,
                                         int32_t* size);
using TA_Card_Delete_t = Status (*)(Handle* card);
using TA_Card_Release_t = Status (*)(Handle* card);

constexpr Status kInitAlreadyDone = -3;  // TA_Init's other success
// The first text goes under 103, the second under 104 and the third under 102; a hash record keeps
// its name in the first and the hash in the second. Records already stored depend on these
// numbers.
constexpr int32_t kPropertyFirst = 103, kPropertySecond = 104, kPropertyThird = 102;
constexpr int32_t kFlagFirst = -20, kFlagOther = 10;
constexpr size_t kMaxCardName = 511;
constexpr int32_t kValueBuffer = 2048;  // bytes, zero-filled before each read
constexpr int32_t kMinValueSize = 1, kMaxValueSize = 1023;
const char kDefaultLoginCard[] = "defaultlogin";

struct Entries {
  TA_Init_t init;
  TA_Free_t free;
  TA_Id_GetCard_t getCard;
  TA_Card_GetProperty_t getProperty;
  TA_Card_Delete_t deleteCard;
  TA_Id_CreateCard_t createCard;
  TA_Card_SetProperty_t setProperty;
  TA_GetIdentity_t getIdentity;
  TA_GetApp_t getApp;
  TA_SetProperty_t setContextProperty;
  TA_App_Release_t releaseApp;
  TA_Id_Release_t releaseIdentity;
  TA_Card_Release_t releaseCard;
};

// Process-wide, valid only between Open and Close; the lock is held for the whole of a call.
struct TrueApiState {
  std::mutex lock;
  platform::DynamicLibrary library;
  Entries fn{};
  Handle context = nullptr;
  Handle identity = nullptr;
};
TrueApiState g_trueApi;

// The first installed copy of the library, else its bare name for the system's safe search.
std::string LibraryPath() {
  for (const std::u16string& path : platform::TrueApiInstalledPaths()) {
    if (platform::PathExists(path)) return text::Utf16ToUtf8(path);
  }
  return platform::LibraryFileName("TrueAPI");
}

template <class Fn>
bool Resolve(Fn* slot, const char* name) {
  *slot = g_trueApi.library.get<Fn>(name);
  return *slot != nullptr;
}

void Unload() {
  // The function pointers and handles are forgotten together with the library, since they mean
  // nothing once it is gone.
  g_trueApi.library = platform::DynamicLibrary();
  g_trueApi.fn = Entries{};
  g_trueApi.context = nullptr;
  g_trueApi.identity = nullptr;
}

bool OpenTrueApi() {
  platform::OsVersion version = platform::ReportedOsVersion();
  // Versions up to 6.0 are refused, so 6.1 is the lowest known one accepted; an unknown version
  // goes on to the load attempt.
  if (version.known && (version.major < 6 || (version.major == 6 && version.minor == 0))) return false;

  g_trueApi.library = platform::DynamicLibrary(LibraryPath());
  if (!g_trueApi.library.loaded()) return false;
  Entries& f = g_trueApi.fn;
  // Stops at the first name that is missing. The library is used only with the full set, so later
  // calls need no null test.
  bool all = Resolve(&f.init, "TA_Init") && Resolve(&f.free, "TA_Free") && Resolve(&f.getCard, "TA_Id_GetCard") &&
             Resolve(&f.getProperty, "TA_Card_GetProperty") && Resolve(&f.deleteCard, "TA_Card_Delete") &&
             Resolve(&f.createCard, "TA_Id_CreateCard") && Resolve(&f.setProperty, "TA_Card_SetProperty") &&
             Resolve(&f.getIdentity, "TA_GetIdentity") && Resolve(&f.getApp, "TA_GetApp") &&
             Resolve(&f.setContextProperty, "TA_SetProperty") && Resolve(&f.releaseApp, "TA_App_Release") &&
             Resolve(&f.releaseIdentity, "TA_Id_Release") && Resolve(&f.releaseCard, "TA_Card_Release");
  if (!all) {
    Unload();
    return false;
  }
  Status init = f.init("", "Zephlock", 0, &g_trueApi.context);
  // Both 0 and -3 count as a context to work with. Failures after this point must free the context
  // before the library goes.
  if (init != 0 && init != kInitAlreadyDone) {
    Unload();
    return false;
  }
  const unsigned char off = 0;
  // The status is not looked at: opening goes on even if the property was not accepted.
  f.setContextProperty(&g_trueApi.context, 101, &off, 1);
  Handle application = nullptr;
  if (f.getApp(&g_trueApi.context, 1, &application) != 0) {
    f.free(&g_trueApi.context);
    Unload();
    return false;
  }
  Status identity = f.getIdentity(&g_trueApi.context, 1, &g_trueApi.identity);
  // Released at once, whatever getIdentity answered, so that neither path below has to do it.
  f.releaseApp(&application);
  if (identity != 0) {
    f.free(&g_trueApi.context);
    Unload();
    return false;
  }
  return true;
}

void CloseTrueApi() {
  if (g_trueApi.library.loaded()) {
    // Released in reverse order of opening, and before Unload clears the function pointers used
    // here.
    g_trueApi.fn.releaseIdentity(&g_trueApi.identity);
    g_trueApi.fn.free(&g_trueApi.context);
  }
  Unload();
}

// One method's whole cycle: the lock, the open and, on every path, the close.
class TrueApiCall {
 public:
  // Members are initialised in declaration order, so hold_ has the lock before OpenTrueApi touches
  // g_trueApi; with the two members swapped, the opening would run without it. On the way out the
  // destructor body closes first and the lock is let go afterwards.
  TrueApiCall() : hold_(g_trueApi.lock), open_(OpenTrueApi()) {}
  ~TrueApiCall() {
    if (open_) CloseTrueApi();
  }
  bool open() const { return open_; }
  // To be used only while open() is true; after a failed open the pointers are null.
  const Entries& fn() const { return g_trueApi.fn; }

 private:
  std::lock_guard<std::mutex> hold_;
  bool open_;
};

// A card of the identity, released when it goes away.
class Card {
 public:
  explicit Card(const TrueApiCall& call) : call_(call) {}
  ~Card() {
    // A card is released only if Create or Get obtained it, which keeps the handle of a failed
    // call away from the library.
    if (found_) call_.fn().releaseCard(&handle_);
  }
  bool Create(const std::string& name) {
    return found_ = call_.fn().createCard(&g_trueApi.identity, name.c_str(), 1, &handle_) == 0;
  }
  bool Get(const std::string& name) {
    return found_ = call_.fn().getCard(&g_trueApi.identity, name.c_str(), 1, 1, &handle_) == 0;
  }
  // The destructor still releases the handle after the record is deleted.
  bool Delete() { return call_.fn().deleteCard(&handle_) == 0; }

  // Stores |value| with its terminating NUL.
  bool Set(int32_t property, int32_t flags, const std::u16string& value) {
    // The size is in bytes and counts the terminating NUL: "abc" gives 3 * 2 + 2 = 8.
    int32_t size = static_cast<int32_t>(value.size() * 2 + 2);
    return call_.fn().setProperty(&handle_, flags, property, value.c_str(), size) == 0;
  }

  // Reads a property into the zero-filled 2048-byte buffer; with |askSize| the reported size
  // must lie within 1 to 1023 first.
  bool Read(int32_t property, bool askSize, std::u16string* value) {
    if (askSize) {
      int32_t size = 0;
      // A null buffer of size 0 asks for the size alone. A size of 1023 passes; 0 and 1024 are
      // refused before the value is fetched.
      if (call_.fn().getProperty(&handle_, property, 0, nullptr, &size) != 0) return false;
      if (size < kMinValueSize || size > kMaxValueSize) return false;
    }
    char16_t buffer[kValueBuffer / 2 + 1] = {};  // one unit more than the library may fill: always terminated
    int32_t size = 0;
    bool ok = call_.fn().getProperty(&handle_, property, kValueBuffer, buffer, &size) == 0;
    // Copies up to the first NUL, so the text ends there whatever size the library reported.
    if (ok) value->assign(buffer);
    crypto::WipeBytes(buffer, sizeof buffer);
    return ok;
  }

 private:
  const TrueApiCall& call_;
  Handle handle_ = nullptr;
  bool found_ = false;
};

// Whether Read can give |value| back whole: a size-checked read takes at most 1023 bytes, an
// unchecked one fills the 2048-byte buffer; either way the stored value carries its NUL.
bool ReadableWhole(const std::u16string& value, bool askSize) {
  size_t limit = askSize ? kMaxValueSize : kValueBuffer;
  // With the size check this is (1023 - 2) / 2 = 510 units, stored as 1022 bytes; 511 units would
  // need 1024 bytes and be refused on reading. Without it, (2048 - 2) / 2 = 1023 units, which take
  // exactly 2048 bytes.
  return value.size() <= (limit - 2) / 2;
}

bool CardName(const std::u16string& name, std::string* out) {
  return platform::ToLocaleMultibyte(name, kMaxCardName, out);
}

void Wipe(std::u16string* s) {
  // The characters are overwritten first because clear need not erase them. An empty text is fine:
  // index 0 is then the terminator and the length to wipe is 0.
  crypto::WipeBytes(&(*s)[0], s->size() * sizeof(char16_t));
  s->clear();
}

}  // namespace

bool TrueApiSupported() noexcept {
  try {
    // Runs one whole open and close, so true means that the library loaded and gave an identity,
    // not just that it is installed.
    TrueApiCall call;
    return call.open();
  } catch (...) {
    return false;
  }
}

bool TrueApiStoreHash(const std::u16string& name, const std::u16string& hash) noexcept {
  try {
    TrueApiCall call;
    std::string cardName;
    // The card is filed under the name in the locale's multibyte form, while its first property
    // keeps the UTF-16 text that TrueApiGetHash compares.
    if (!call.open() || !CardName(name, &cardName)) return false;
    Card card(call);
    if (!card.Create(cardName)) return false;
    return card.Set(kPropertyFirst, kFlagFirst, name) && card.Set(kPropertySecond, kFlagOther, hash);
  } catch (...) {
    return false;
  }
}

std::u16string TrueApiGetHash(const std::u16string& name) noexcept {
  try {
    TrueApiCall call;
    std::string cardName;
    if (!call.open() || !CardName(name, &cardName)) return std::u16string();
    Card card(call);
    std::u16string stored, hash;
    // The card's own copy of the name must match exactly, case included.
    if (card.Get(cardName) && card.Read(kPropertyFirst, true, &stored) && stored == name &&
        card.Read(kPropertySecond, true, &hash)) {
      return hash;
    }
    return std::u16string();
  } catch (...) {
    return std::u16string();
  }
}

bool TrueApiStoreDefaultLogin(const std::u16string& first, const std::u16string& second,
                              const std::u16string& third) noexcept {
  try {
    // What the read could not return whole is refused before anything is stored.
    if (!ReadableWhole(first, true) || !ReadableWhole(second, true) || !ReadableWhole(third, false)) return false;
    TrueApiCall call;
    if (!call.open()) return false;
    Card card(call);
    // The chain stops at the first refused step, so true means that the record was created and all
    // three texts were accepted.
    return card.Create(kDefaultLoginCard) && card.Set(kPropertyFirst, kFlagFirst, first) &&
           card.Set(kPropertySecond, kFlagOther, second) && card.Set(kPropertyThird, kFlagOther, third);
  } catch (...) {
    return false;
  }
}

bool TrueApiGetDefaultLogin(std::u16string* first, std::u16string* second, std::u16string* third) noexcept {
  try {
    TrueApiCall call;
    if (!call.open()) return false;
    Card card(call);
    if (card.Get(kDefaultLoginCard) && card.Read(kPropertyFirst, true, first) &&
        card.Read(kPropertySecond, true, second) && card.Read(kPropertyThird, false, third)) {
      return true;
    }
  } catch (...) {
  }
  // A read can fail after earlier ones have filled their texts, so all three are wiped, not just
  // the last. The pointers must not be null.
  Wipe(first);
  Wipe(second);
  Wipe(third);
  return false;
}

bool TrueApiDefaultLoginExists(const std::u16string& name) noexcept {
  try {
    TrueApiCall call;
    if (!call.open()) return false;
    Card card(call);
    if (!card.Get(kDefaultLoginCard)) return false;
    // An empty name asks only whether the record exists, so no text is read.
    if (name.empty()) return true;
    std::u16string stored;
    bool same = card.Read(kPropertyFirst, true, &stored) && stored == name;
    Wipe(&stored);
    return same;
  } catch (...) {
    return false;
  }
}

bool TrueApiDeleteDefaultLogin() noexcept {
  try {
    TrueApiCall call;
    if (!call.open()) return false;
    Card card(call);
    // Get fails when there is no record, so deleting what is not there returns false.
    return card.Get(kDefaultLoginCard) && card.Delete();
  } catch (...) {
    return false;
  }
}

}  // namespace zl::unlock
