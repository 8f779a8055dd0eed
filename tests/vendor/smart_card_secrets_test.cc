// The smart card methods leave no copy of the card PIN or of the plaintext in a freed heap block:
// every copy is wiped, not only released. The program carries the library's objects and the
// watching allocator, so every block the methods free is searched; the module double wipes its
// own copies. Arguments and results are the caller's and are set up and released outside the
// watch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/secure_wipe.h"
#include "host/xpcom_glue.h"
#include "host/zephlock.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "text/utf.h"
#include "unlock/freed_secrets.h"
#include "vendor_env.h"
#include "zlxpcom.h"

namespace zl::test {
namespace {

// A host string argument of the caller's.
struct HostArg {
  host::nsCStringContainer str;
  explicit HostArg(const std::string& value = std::string()) {
    host::NS_CStringContainerInit(str);
    host::NS_CStringSetData(str, value.data(), static_cast<uint32_t>(value.size()));
  }
  ~HostArg() { host::NS_CStringContainerFinish(str); }
  std::string Get() const {
    const char* data = nullptr;
    uint32_t n = host::NS_CStringGetData(str, &data);
    return std::string(data, n);
  }
};

struct Results {
  std::string key, cipher, plain;
};

class SmartCardSecrets : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEnv("ZL_TEST_P11_SCRIPT", dir_.Join("script.txt"));
#if !defined(_WIN32)
    SetEnv("ZL_PKCS11_MODULE", BinDir() + "/pkcs11_double.so");
#endif
  }
  void TearDown() override { UnsetEnv("ZL_TEST_P11_SCRIPT"); }

  // The public key, an encryption and its decryption with |pin|, through the component's
  // methods and through the exports, while |secret| is watched for; gives the number of freed
  // blocks that still held it.
  size_t Round(const std::string& pin, const std::string& data, const std::u16string& secret, Results* component,
               Results* exports) {
    HostArg hostPin(pin), hostData(data), key, cipher, plain;
    char *exportedKey, *exportedCipher, *exportedPlain;
    size_t found;
    {
      FreedSecrets watch(secret);
      host::ServiceCore.zephlock::omnikey_get_public_key(hostPin.str, key.str);
      host::ServiceCore.zephlock::omnikey_encrypt(hostData.str, hostPin.str, cipher.str);
      host::ServiceCore.zephlock::omnikey_decrypt(cipher.str, hostPin.str, plain.str);
      exportedKey = zl_omnikey_get_public_key(pin.c_str());
      exportedCipher = zl_omnikey_encrypt(data.c_str(), pin.c_str());
      exportedPlain = zl_omnikey_decrypt(exportedCipher ? exportedCipher : "", pin.c_str());
      found = watch.Count();
    }
    *component = Results{key.Get(), cipher.Get(), plain.Get()};
    *exports = Results{Take(exportedKey), Take(exportedCipher), Take(exportedPlain)};
    return found;
  }

  TempDir dir_;
};

TEST_F(SmartCardSecrets, PinAndPlaintextCopiesAreWipedBeforeRelease) {
  // Short PINs live inside the strings that copy them; long ones take heap blocks of their own.
  const std::string pins[] = {"73195824", "a card PIN long enough for a heap block of its own 4711"};
  const std::string data = "a plaintext long enough for a heap block of its own, sealed by the card";
  for (const std::string& pin : pins) {
    SCOPED_TRACE(pin);
    WriteText(dir_.Join("script.txt"), "slots 1\npin " + pin + "\n");
    for (const std::string& secret : {pin, data}) {
      SCOPED_TRACE(secret);
      Results component, exports;
      EXPECT_EQ(Round(pin, data, text::Utf8ToUtf16(secret), &component, &exports), 0u);
      for (const Results* r : {&component, &exports}) {
        EXPECT_NE(r->key.find('|'), std::string::npos);
        EXPECT_FALSE(r->cipher.empty());
        EXPECT_EQ(r->plain, data);
      }
    }
  }
}

// The watch itself: a block counts for what the program wrote into it, and never for what the
// heap held in that memory before handing it out (an earlier copy released unwiped outside the
// watch, the caller's results say).
constexpr char16_t kWatched[] = u"a secret long enough to be searched for";
constexpr size_t kBlock = 256, kAt = 64;

// Through a volatile pointer: stores into a block released unread may otherwise be dropped.
void Put(void* block, size_t at, const void* bytes, size_t n) {
  auto* to = static_cast<volatile unsigned char*>(block) + at;
  auto* from = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

TEST(FreedSecretsWatch, CountsACopyReleasedUnwiped) {
  const std::u16string utf16 = kWatched;
  const std::string utf8 = text::Utf16ToUtf8(utf16);
  struct Case {
    const char* name;
    const void* bytes;
    size_t size;
    bool wiped;
    size_t found;
  };
  const Case cases[] = {{"UTF-8", utf8.data(), utf8.size(), false, 1},
                        {"UTF-16", utf16.data(), utf16.size() * sizeof(char16_t), false, 1},
                        {"wiped", utf8.data(), utf8.size(), true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreedSecrets watch(utf16);
    void* block = ::operator new(kBlock);
    Put(block, kAt, c.bytes, c.size);
    if (c.wiped) base::WipeBytes(block, kBlock);
    ::operator delete(block);
    EXPECT_EQ(watch.Count(), c.found);
  }
}

TEST(FreedSecretsWatch, ANewBlockOverAnEarlierCopyIsNotCounted) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's heap keeps released memory out of use for a while";
#endif
  const std::u16string utf16 = kWatched;
  const std::string utf8 = text::Utf16ToUtf8(utf16);
  constexpr size_t kCopies = 8;
  std::vector<void*> earlier, later;
  earlier.reserve(kCopies);
  later.reserve(kCopies);
  for (size_t i = 0; i < kCopies; ++i) {
    earlier.push_back(::operator new(kBlock));
    Put(earlier.back(), kAt, utf8.data(), utf8.size());
  }
  for (void* block : earlier) ::operator delete(block);
  size_t found;
  {
    FreedSecrets watch(utf16);
    const char fresh[] = "fresh";
    for (size_t i = 0; i < kCopies; ++i) {
      later.push_back(::operator new(kBlock));
      Put(later.back(), 0, fresh, sizeof fresh);
    }
    for (void* block : later) ::operator delete(block);
    found = watch.Count();
  }
  // Only meaningful when the heap handed some of that memory back, as heaps do.
  ASSERT_TRUE(std::any_of(later.begin(), later.end(), [&](void* block) {
    return std::find(earlier.begin(), earlier.end(), block) != earlier.end();
  }));
  EXPECT_EQ(found, 0u);
}

}  // namespace
}  // namespace zl::test
