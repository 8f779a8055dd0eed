// Helpers of the Wi-Fi exchange tests: files, an RFC 4180 reader, element trees compared as
// text, and the profile fixtures of tests/wifi/profiles.
#pragma once

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_paths.h"
#include "zlxpcom.h"

namespace zl::test {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline bool Exists(const std::string& path) { return static_cast<bool>(std::ifstream(path)); }

inline std::string Take(char* p) {
  EXPECT_NE(p, nullptr);
  if (!p) return "<NULL>";
  std::string s(p);
  zl_free(p);
  return s;
}

// RFC 4180 rows.
inline std::vector<std::vector<std::string>> ParseCsv(const std::string& csv) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false, fieldStarted = false;
  for (size_t i = 0; i < csv.size(); ++i) {
    char c = csv[i];
    if (quoted) {
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"' && !fieldStarted) {
      quoted = fieldStarted = true;
    } else if (c == ',') {
      rows.back().push_back(field);
      field.clear();
      fieldStarted = false;
    } else if (c == '\n') {
      rows.back().push_back(field);
      field.clear();
      fieldStarted = false;
      rows.emplace_back();
    } else {
      field += c;
      fieldStarted = true;
    }
  }
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// An element tree as one comparable text: names, attributes and non-blank texts, in order.
inline void Canon(const TiXmlNode* node, std::string* out) {
  for (const TiXmlNode* n = node->FirstChild(); n; n = n->NextSibling()) {
    if (const TiXmlElement* e = n->ToElement()) {
      *out += "<" + std::string(e->Value());
      for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
        *out += " " + std::string(a->Name()) + "=" + a->Value();
      }
      *out += ">";
      Canon(e, out);
      *out += "</>";
    } else if (const TiXmlText* t = n->ToText()) {
      *out += t->Value();
    }
  }
}

// Texts keep their white space exactly (the parser's default condenses it); a text of white
// space alone the parser drops either way: tests/wifi/csv_roundtrip.py compares those.
inline std::string CanonicalTree(const std::string& xml) {
  TiXmlDocument doc;
  bool condensed = TiXmlBase::IsWhiteSpaceCondensed();
  TiXmlBase::SetCondenseWhiteSpace(false);
  doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
  TiXmlBase::SetCondenseWhiteSpace(condensed);
  EXPECT_FALSE(doc.Error()) << doc.ErrorDesc() << "\n" << xml;
  std::string out;
  Canon(&doc, &out);
  return out;
}

inline const char* const kProfiles[] = {"wpa2",  "wep",      "open",   "dot1x",   "comma",
                                        "quote", "nonascii", "spaces", "blankkey"};

inline std::string ProfileXml(const std::string& name) {
  return ReadFile(SourceDir() + "/tests/wifi/profiles/" + name + ".xml");
}

inline std::string ProfileName(const std::string& xml) {
  size_t b = xml.find("<name>") + 6;
  std::string name = xml.substr(b, xml.find("</name>") - b);
  size_t at;
  while ((at = name.find("&quot;")) != std::string::npos) name.replace(at, 6, "\"");
  return name;
}

}  // namespace zl::test
