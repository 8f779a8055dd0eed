#include "wifi/wifi_profiles.h"

#include <tinyxml.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "crypto/secure_wipe.h"

namespace zl::wifi {

const char kCsvHeader[] = "url,extra,name\n";

namespace {

// The published WLAN profile schema's namespaces.
const char kProfileNamespaceV1[] = "http://www.microsoft.com/networking/WLAN/profile/v1";
const char kProfileNamespaceV2[] = "http://www.microsoft.com/networking/WLAN/profile/v2";

// The XML parser, printer and destructor recurse once per nesting level; documents nested deeper
// than any profile are refused rather than allowed to exhaust the stack.
constexpr int kMaxNesting = 256;

bool NestsTooDeep(const std::string& xml) {
  int depth = 0;
  for (size_t i = 0; i + 1 < xml.size(); ++i) {
    if (xml[i] != '<') continue;
    char next = xml[i + 1];
    if (next == '/') {
      if (depth > 0) --depth;
    } else if (next != '?' && next != '!') {
      if (++depth > kMaxNesting) return true;
    }
  }
  return false;
}

bool StartsWith(const std::string& s, size_t at, const char* prefix) {
  return s.compare(at, std::strlen(prefix), prefix) == 0;
}

// Copies |xml| from |*at| up to and including |end| (or to its end) into |out|.
void CopyThrough(const std::string& xml, size_t* at, const char* end, std::string* out) {
  size_t found = xml.find(end, *at);
  size_t stop = found == std::string::npos ? xml.size() : found + std::strlen(end);
  out->append(xml, *at, stop - *at);
  *at = stop;
}

// The white space of |xml| from |at| up to the next markup, character references to white space
// included, decoded; false when anything else comes first.
bool BlankRun(const std::string& xml, size_t at, size_t* end, std::string* decoded) {
  decoded->clear();
  while (at < xml.size() && xml[at] != '<') {
    char c = xml[at];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      *decoded += c;
      ++at;
      continue;
    }
    if (c != '&' || !StartsWith(xml, at, "&#")) return false;
    size_t semi = xml.find(';', at);
    if (semi == std::string::npos || semi - at > 12) return false;
    bool hex = xml[at + 2] == 'x';
    std::string digits = xml.substr(at + (hex ? 3 : 2), semi - at - (hex ? 3 : 2));
    if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
      return false;
    uint32_t value = 0;
    for (char d : digits) {
      uint32_t digit = d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10;
      if (value > 0x10FFFF) return false;
      value = value * (hex ? 16 : 10) + digit;
    }
    if (value != ' ' && value != '\t' && value != '\n' && value != '\r') return false;
    *decoded += static_cast<char>(value);
    at = semi + 1;
  }
  *end = at;
  return true;
}

// The parser drops a text that is only white space, so an element holding nothing else (a key of
// spaces) would read as empty. Such texts become CDATA sections, which it keeps as they are.
std::string ProtectBlankTexts(const std::string& xml) {
  std::string out;
  out.reserve(xml.size());
  size_t at = 0;
  while (at < xml.size()) {
    if (xml[at] != '<') {
      out += xml[at++];
    } else if (StartsWith(xml, at, "<!--")) {
      CopyThrough(xml, &at, "-->", &out);
    } else if (StartsWith(xml, at, "<![CDATA[")) {
      CopyThrough(xml, &at, "]]>", &out);
    } else if (StartsWith(xml, at, "<?")) {
      CopyThrough(xml, &at, "?>", &out);
    } else if (StartsWith(xml, at, "<!") || StartsWith(xml, at, "</")) {
      CopyThrough(xml, &at, ">", &out);
    } else {
      // A start tag: its end is the first '>' outside a quoted attribute value.
      size_t i = at + 1;
      char quote = 0;
      for (; i < xml.size(); ++i) {
        if (quote) {
          if (xml[i] == quote) quote = 0;
        } else if (xml[i] == '"' || xml[i] == '\'') {
          quote = xml[i];
        } else if (xml[i] == '>') {
          break;
        }
      }
      if (i >= xml.size()) {
        out.append(xml, at, std::string::npos);
        break;
      }
      out.append(xml, at, i + 1 - at);
      bool empty = xml[i - 1] == '/';
      at = i + 1;
      size_t end;
      std::string blank;
      if (!empty && BlankRun(xml, at, &end, &blank) && !blank.empty() && StartsWith(xml, end, "</")) {
        out += "<![CDATA[" + blank + "]]>";
        at = end;
      }
    }
  }
  return out;
}

// Makes the white-space-only sections ProtectBlankTexts made plain text again, so a printed
// document carries them as the text it had. (An original section of white space alone is the
// same text to any reader.)
void UnprotectBlankTexts(TiXmlNode* node) {
  for (TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
    if (TiXmlText* text = child->ToText()) {
      if (text->CDATA() && std::string(text->Value()).find_first_not_of(" \t\r\n") == std::string::npos)
        text->SetCDATA(false);
    } else {
      UnprotectBlankTexts(child);
    }
  }
}

// TinyXML condenses white space in texts unless told otherwise, through one switch for the whole
// process; texts here (keys, SSIDs, names) must keep theirs exactly. Only parsing reads the
// switch, so it is turned off for the parse alone and put back as it was, one parse at a time:
// where the parser is a shared library, another user of it in the process keeps its own setting
// outside our parses.
std::mutex g_parseLock;

// Parses |xml|; a document nested too deeply stays empty. A malformed one keeps what the parser
// read before the error.
void ParseDocument(TiXmlDocument* doc, const std::string& xml) {
  if (xml.empty() || NestsTooDeep(xml)) return;
  std::string prepared = ProtectBlankTexts(xml);
  {
    std::lock_guard<std::mutex> hold(g_parseLock);
    bool condensed = TiXmlBase::IsWhiteSpaceCondensed();
    TiXmlBase::SetCondenseWhiteSpace(false);
    doc->Parse(prepared.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    TiXmlBase::SetCondenseWhiteSpace(condensed);
  }
  crypto::WipeString(prepared);
  UnprotectBlankTexts(doc);
}

const TiXmlElement* Child(const TiXmlNode* parent, const char* name) {
  return parent ? parent->FirstChildElement(name) : nullptr;
}

// The text of an element: its first child's value when that child is text.
std::string TextOf(const TiXmlElement* element) {
  if (!element) return std::string();
  const TiXmlNode* first = element->FirstChild();
  if (!first || !first->ToText()) return std::string();
  return first->Value();
}

// The first child element |name| of |parent|, created as its last child when there is none.
TiXmlElement* Ensure(TiXmlNode* parent, const char* name) {
  if (TiXmlElement* found = parent->FirstChildElement(name)) return found;
  return parent->LinkEndChild(new TiXmlElement(name))->ToElement();
}

void RemoveChildren(TiXmlElement* element) { element->Clear(); }

// Replaces an element's children with one text child, even for an empty value.
void SetText(TiXmlElement* element, const std::string& value) {
  RemoveChildren(element);
  element->LinkEndChild(new TiXmlText(value.c_str()));
}

std::string UpperHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

PulledProfile::~PulledProfile() {
  crypto::WipeString(name);
  crypto::WipeString(xml);
}

bool IsValidUtf8(const std::string& bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += len;
  }
  return true;
}

std::string DecodePullFile(const std::string& bytes) {
  if (IsValidUtf8(bytes)) return bytes;
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) AppendUtf8(c, &out);
  return out;
}

std::vector<PulledProfile> ParsePullRecords(const std::string& text) {
  std::vector<PulledProfile> records;
  bool open = false;
  std::string name, xml;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    bool hasBreak = lf != std::string::npos;
    size_t end = hasBreak ? lf : text.size();
    // A text-mode read turns CR LF into one line break.
    size_t contentEnd = (hasBreak && end > pos && text[end - 1] == '\r') ? end - 1 : end;
    bool emptyLine = hasBreak && contentEnd == pos;
    if (!open) {
      if (!emptyLine) {
        name.assign(text, pos, contentEnd - pos);
        open = true;
      }
    } else if (emptyLine) {
      records.emplace_back();
      records.back().name.swap(name);
      records.back().xml.swap(xml);
      open = false;
    } else {
      xml.append(text, pos, contentEnd - pos);
      if (hasBreak) xml += '\n';
    }
    pos = hasBreak ? lf + 1 : text.size();
  }
  crypto::WipeString(name);
  crypto::WipeString(xml);
  return records;
}

std::string csvQuote(const std::string& value) {
  if (value.find_first_of(",\r\n\"") == std::string::npos) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string buildWifiNote(const std::string& xml) {
  TiXmlDocument doc;
  ParseDocument(&doc, xml);
  const TiXmlElement* profile = doc.FirstChildElement("WLANProfile");
  const TiXmlElement* security = Child(Child(profile, "MSM"), "security");
  const TiXmlElement* auth = Child(security, "authEncryption");
  const TiXmlElement* shared = Child(security, "sharedKey");

  std::string note;
  note += "NoteType:Wi-Fi Password\n";
  note += "SSID:" + TextOf(Child(Child(Child(profile, "SSIDConfig"), "SSID"), "name")) + "\n";
  note += "Password:" + TextOf(Child(shared, "keyMaterial")) + "\n";
  note += "Connection Type:" + TextOf(Child(profile, "connectionType")) + "\n";
  note += "Connection Mode:" + TextOf(Child(profile, "connectionMode")) + "\n";
  note += "Authentication:" + TextOf(Child(auth, "authentication")) + "\n";
  note += "Encryption:" + TextOf(Child(auth, "encryption")) + "\n";
  note += "Use 802.1X:" + TextOf(Child(auth, "useOneX")) + "\n";
  note += "FIPS Mode:" + TextOf(Child(auth, "FIPSMode")) + "\n";
  note += "Key Type:" + TextOf(Child(shared, "keyType")) + "\n";
  note += "Protected:" + TextOf(Child(shared, "protected")) + "\n";
  note += "Key Index:" + TextOf(Child(security, "keyIndex")) + "\n";
  note += "Notes:" + xml;
  return note;
}

std::string BuildCsvRow(const PulledProfile& profile) {
  std::string note = buildWifiNote(profile.xml);
  std::string row = "http://sn," + csvQuote(note) + "," + csvQuote(profile.name) + "\n";
  crypto::WipeString(note);
  return row;
}

std::string noteField(const std::string& note, const std::string& label) {
  std::string haystack = "\n" + note;
  std::string needle = "\n" + label + ":";
  size_t at = haystack.find(needle);
  std::string value;
  if (at != std::string::npos) {
    size_t start = at + needle.size();
    size_t end = label == "Notes" ? std::string::npos : haystack.find('\n', start);
    value = haystack.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!value.empty() && value.back() == '\n') value.pop_back();
    if (!value.empty() && value.back() == '\r') value.pop_back();
  }
  crypto::WipeString(haystack);
  return value;
}

std::vector<std::string> SplitImportNotes(const std::string& text) {
  std::vector<std::string> notes;
  std::string record;
  size_t pos = 0;
  // Splitting at every LF: a final LF yields a final empty line, which closes the last record.
  while (true) {
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string::npos ? text.size() : lf;
    bool content = end > pos && text[pos] != '\r';
    if (content) {
      record.append(text, pos, end - pos);
      record += '\n';
    } else if (!record.empty()) {
      notes.push_back(record);
      crypto::WipeString(record);
      record.clear();
    }
    if (lf == std::string::npos) break;
    pos = lf + 1;
  }
  crypto::WipeString(record);
  return notes;
}

std::string noteToProfile(const std::string& note) {
  TiXmlDocument doc;
  std::string notes = noteField(note, "Notes");
  ParseDocument(&doc, notes);
  crypto::WipeString(notes);

  TiXmlElement* profile = doc.FirstChildElement("WLANProfile");
  if (!profile) {
    profile = doc.LinkEndChild(new TiXmlElement("WLANProfile"))->ToElement();
    profile->SetAttribute("xmlns", kProfileNamespaceV1);
  }

  std::string ssid = noteField(note, "SSID");
  SetText(Ensure(profile, "name"), ssid);
  TiXmlElement* ssidElement = Ensure(Ensure(profile, "SSIDConfig"), "SSID");
  SetText(Ensure(ssidElement, "hex"), UpperHex(ssid));
  SetText(Ensure(ssidElement, "name"), ssid);

  TiXmlElement* connectionType = Ensure(profile, "connectionType");
  SetText(connectionType, noteField(note, "Connection Type"));

  std::string mode = noteField(note, "Connection Mode");
  if (TiXmlElement* existing = profile->FirstChildElement("connectionMode")) {
    SetText(existing, mode);
  } else if (!mode.empty()) {
    TiXmlElement created("connectionMode");
    TiXmlNode* placed = profile->InsertAfterChild(connectionType, created);
    SetText(placed->ToElement(), mode);
  }

  TiXmlElement* security = Ensure(Ensure(profile, "MSM"), "security");
  TiXmlElement* auth = Ensure(security, "authEncryption");
  SetText(Ensure(auth, "authentication"), noteField(note, "Authentication"));
  SetText(Ensure(auth, "encryption"), noteField(note, "Encryption"));
  SetText(Ensure(auth, "useOneX"), noteField(note, "Use 802.1X"));

  std::string fips = noteField(note, "FIPS Mode");
  if (!fips.empty()) {
    TiXmlElement* element = Ensure(auth, "FIPSMode");
    RemoveChildren(element);
    element->SetAttribute("xmlns", kProfileNamespaceV2);
    element->LinkEndChild(new TiXmlText(fips.c_str()));
  } else if (TiXmlElement* existing = auth->FirstChildElement("FIPSMode")) {
    auth->RemoveChild(existing);
  }

  std::string keyType = noteField(note, "Key Type");
  std::string isProtected = noteField(note, "Protected");
  std::string password = noteField(note, "Password");
  if (!keyType.empty() || !isProtected.empty() || !password.empty()) {
    TiXmlElement* shared = Ensure(security, "sharedKey");
    SetText(Ensure(shared, "keyType"), keyType);
    SetText(Ensure(shared, "protected"), isProtected);
    SetText(Ensure(shared, "keyMaterial"), password);
  }
  crypto::WipeString(password);

  std::string keyIndex = noteField(note, "Key Index");
  if (!keyIndex.empty()) {
    SetText(Ensure(security, "keyIndex"), keyIndex);
  } else if (TiXmlElement* existing = security->FirstChildElement("keyIndex")) {
    security->RemoveChild(existing);
  }

  TiXmlPrinter printer;
  printer.SetIndent("    ");
  printer.SetLineBreak("\n");
  doc.Accept(&printer);
  std::string printed = printer.Str();
  if (printed.compare(0, 5, "<?xml") != 0) printed.insert(0, "<?xml version=\"1.0\"?>");
  return printed;
}

std::string BuildPushText(const std::string& importText) {
  std::string out;
  for (std::string& note : SplitImportNotes(importText)) {
    std::string doc = noteToProfile(note);
    out += doc;
    out += "\n\n";
    crypto::WipeString(doc);
    crypto::WipeString(note);
  }
  return out;
}

std::string ToCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace zl::wifi
