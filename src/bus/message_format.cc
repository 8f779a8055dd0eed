/*
 * Turns an action and up to ten optional values into the single-element text that travels over the
 * bus, and back again. ConstructXML escapes each value as it writes it, and that is what lets
 * DeconstructXML find attributes by plain searching instead of real XML parsing, so the two must
 * change together. Both log exceptions and turn them into an empty text or false.
 */
#include "bus/message_format.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "bus/bus_log.h"
#include "text/utf.h"

namespace zl::bus {

static_assert(sizeof(zl_wchar) == sizeof(char16_t), "bus strings are UTF-16");

namespace {

// |from| must not be empty, or find would match at every position and the loop would not end.
// Stepping past the inserted text keeps "&" from being found again inside its own "&amp;".
void ReplaceAll(std::u16string& s, const std::u16string& from, const std::u16string& to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::u16string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// |i| must be 0 to 9; it is not checked. The array gives the separately named members an index.
const zl_wchar* Field(const ASONotifyData* v, int i) {
  const zl_wchar* const fields[10] = {v->data0, v->data1, v->data2, v->data3, v->data4,
                                      v->data5, v->data6, v->data7, v->data8, v->data9};
  return fields[i];
}

}  // namespace

std::u16string Ascii(const char* s) { return std::u16string(s, s + std::strlen(s)); }

std::u16string FromWide(const zl_wchar* s) {
  // Null and "" both come back empty, so a caller that must tell them apart tests the pointer
  // first.
  if (!s) return {};
  const char16_t* p = AsU16(s);
  size_t n = 0;
  while (p[n]) ++n;
  return std::u16string(p, n);
}

zl_wchar* MallocWide(const std::u16string& s) {
  auto* p = static_cast<zl_wchar*>(std::malloc((s.size() + 1) * sizeof(zl_wchar)));
  if (!p) return nullptr;
  if (!s.empty()) std::memcpy(p, s.data(), s.size() * sizeof(zl_wchar));
  p[s.size()] = 0;
  return p;
}

std::u16string EscapeXml(const std::u16string& text) {
  std::u16string s = text;
  // "&" has to go first: done later, it would turn a finished "&lt;" into "&amp;lt;".
  ReplaceAll(s, u"&", u"&amp;");
  ReplaceAll(s, u"<", u"&lt;");
  ReplaceAll(s, u">", u"&gt;");
  ReplaceAll(s, u"\"", u"&quot;");
  return s;
}

std::u16string UnescapeXml(const std::u16string& text) {
  std::u16string s = text;
  ReplaceAll(s, u"&lt;", u"<");
  ReplaceAll(s, u"&gt;", u">");
  ReplaceAll(s, u"&quot;", u"\"");
  // "&amp;" has to go last: the text "&amp;lt;" stands for the literal "&lt;", and undoing "&"
  // earlier would reduce it to "<".
  ReplaceAll(s, u"&amp;", u"&");
  return s;
}

std::u16string ConstructXML(const std::u16string& action, const ASONotifyData* values, bool limitLength) {
  try {
    std::u16string text = u"<" + action;
    if (values) {
      for (int i = 0; i < 10; ++i) {
        const zl_wchar* v = Field(values, i);
        // A null field leaves its attribute out, while an empty string writes data0="", so the
        // receiver can tell the two apart.
        if (!v) continue;
        text += u" data";
        text += static_cast<char16_t>(u'0' + i);
        text += u"=\"";
        text += EscapeXml(FromWide(v));
        text += u"\"";
      }
    }
    text += u"/>";
    if (limitLength && text.size() > kMaxMessageUnits) return {};
    return text;
  } catch (...) {
    ZL_LOG_EXCEPTION("ConstructXML");
    return {};
  }
}

bool DeconstructXML(std::u16string& text, MessageMap* out) {
  try {
    std::u16string t;
    t.swap(text);
    size_t n = t.size();
    if (n < 4 || t[0] != u'<' || t[n - 2] != u'/' || t[n - 1] != u'>') {
      ZL_LOG_ERROR("DeconstructXML", 53);
      return false;
    }
    // Drops "<" and "/>": the shortest accepted text, "<a/>", has n = 4 and leaves the one unit
    // "a".
    std::u16string inner = t.substr(1, n - 3);
    size_t blank = inner.find(u' ');
    if (blank == std::u16string::npos) {
      (*out)[u"action"] = inner;
      return true;
    }
    if (blank == 0) {
      ZL_LOG_ERROR("DeconstructXML", 54);
      return false;
    }
    (*out)[u"action"] = inner.substr(0, blank);
    std::u16string attrs = inner.substr(blank + 1);
    for (int i = 0; i < 10; ++i) {
      std::u16string key = u"data";
      key += static_cast<char16_t>(u'0' + i);
      // An escaped value holds no bare quote, so this pattern cannot match inside one and the next
      // quote is the value's end. For data0="v" at position 0, start is 7 and end is 8.
      size_t at = attrs.find(key + u"=\"");
      if (at == std::u16string::npos) continue;
      size_t start = at + key.size() + 2;
      size_t end = attrs.find(u'"', start);
      if (end == std::u16string::npos) continue;
      (*out)[key] = UnescapeXml(attrs.substr(start, end - start));
    }
    return true;
  } catch (...) {
    ZL_LOG_EXCEPTION("DeconstructXML");
    return false;
  }
}

std::u16string GetOriginalName(const std::u16string& ownName) {
  try {
    size_t at = ownName.find(u"_ZLUNIQUE_");
    return at == std::u16string::npos ? ownName : ownName.substr(0, at);
  } catch (...) {
    ZL_LOG_EXCEPTION("GetOriginalName");
    return {};
  }
}

std::u16string MakeUniqueName(const std::u16string& name, uint32_t pid, uint32_t tid) {
  std::string suffix = "_ZLUNIQUE_" + std::to_string(static_cast<int32_t>(pid)) + "_" +
                       std::to_string(static_cast<int32_t>(tid));
  std::u16string out = name + Ascii(suffix.c_str());
  // The cut takes units from the end, so a very long |name| shortens the suffix or loses it.
  if (out.size() > 149) out.resize(149);
  return out;
}

std::string Utf16ToUtf8(const std::u16string& text) { return text::Utf16ToUtf8(text); }

std::u16string Utf8ToUtf16(const std::string& text) { return text::Utf8ToUtf16(text); }

}  // namespace zl::bus
