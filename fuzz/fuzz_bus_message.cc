// The bus's receiving side over arbitrary bytes from a connection: the text is read as UTF-16
// up to its first zero unit, parsed, and dispatched (no host callbacks are set).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bus/message_format.h"
#include "bus/notify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > zl::bus::kMessageBufferBytes) size = zl::bus::kMessageBufferBytes;
  std::vector<char16_t> units(size / 2 + 1, 0);
  std::memcpy(units.data(), data, size - size % 2);
  uint8_t reply[8192];
  uint32_t replyLength = 0;
  zl::bus::ProcessMsg(units.data(), static_cast<uint32_t>(size), reply, &replyLength);
  std::u16string text(units.data());
  zl::bus::MessageMap map;
  if (zl::bus::DeconstructXML(text, &map)) {
    // What parsed must rebuild into a text that parses to the same values.
    ASONotifyData d{};
    std::u16string v[10];
    zl_wchar** f[10] = {&d.data0, &d.data1, &d.data2, &d.data3, &d.data4, &d.data5, &d.data6, &d.data7, &d.data8, &d.data9};
    for (int i = 0; i < 10; ++i) {
      auto it = map.find(u"data" + std::u16string(1, static_cast<char16_t>(u'0' + i)));
      if (it == map.end()) continue;
      v[i] = it->second;
      *f[i] = reinterpret_cast<zl_wchar*>(&v[i][0]);
    }
    std::u16string rebuilt = zl::bus::ConstructXML(map[u"action"], &d, false);
    zl::bus::MessageMap again;
    std::u16string copy = rebuilt;
    // The wire format cannot carry a value holding "=" unambiguously: the parser takes the first
    // `dataN="` anywhere in the text, so a value ending in "data2=" shadows the real data2. Such
    // values are left out of the round-trip property.
    bool carriable = true;
    for (const auto& entry : map)
      if (entry.first != u"action" && entry.second.find(u'=') != std::u16string::npos) carriable = false;
    if (carriable && map[u"action"].find(u' ') == std::u16string::npos && !map[u"action"].empty() &&
        map[u"action"].find(u'"') == std::u16string::npos) {
      if (!zl::bus::DeconstructXML(copy, &again)) __builtin_trap();
      for (int i = 0; i < 10; ++i)
        if (*f[i] && again[u"data" + std::u16string(1, static_cast<char16_t>(u'0' + i))] != v[i]) __builtin_trap();
    }
  }
  return 0;
}
