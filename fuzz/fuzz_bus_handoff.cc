// Stored hand-off values read back from a table a foreign program may have written: arbitrary
// text in the encrypted fields and in the key must give a clean refusal, never a crash.
#include <cstdint>
#include <cstring>
#include <string>

#include "bus/handoff.h"
#include "bus/shared_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zl::bus::ASOSharedData table;
  std::memset(&table, 0, sizeof table);
  // First byte picks the key: the fixed test key or text from the input.
  std::string in(reinterpret_cast<const char*>(data), size);
  std::u16string key = u"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
  if (!in.empty() && (in[0] & 1)) key = std::u16string(in.begin(), in.begin() + std::min<size_t>(in.size(), 70));
  zl::bus::WriteField(table.aesKey, key);
  std::u16string text(in.begin() + (in.empty() ? 0 : 1), in.end());
  zl::bus::WriteField(table.encPassword, text);
  zl::bus::WriteField(table.encPasswordHash, text);
  zl::bus::WriteField(table.encEncKey, text);
  std::u16string out;
  zl::bus::getpassword(table, &out);
  zl::bus::getpasswordhash(table, &out);
  zl::bus::getenckey(table, &out);
  zl::crypto::SecureBytes plain;
  zl::bus::Decrypt(std::string(key.begin(), key.end()), std::string(text.begin(), text.end()), &plain);
  return 0;
}
