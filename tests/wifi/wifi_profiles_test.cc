// The Wi-Fi exchange texts: the tool's pull file, the Wi-Fi note, the CSV, the import text and
// the printed profile documents.
#include "wifi/wifi_profiles.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zl::wifi {
namespace {

const char kWpa2[] =
    "<?xml version=\"1.0\"?>\n"
    "<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">\n"
    "\t<name>home</name>\n"
    "\t<SSIDConfig>\n"
    "\t\t<SSID>\n"
    "\t\t\t<hex>686F6D65</hex>\n"
    "\t\t\t<name>home</name>\n"
    "\t\t</SSID>\n"
    "\t</SSIDConfig>\n"
    "\t<connectionType>ESS</connectionType>\n"
    "\t<connectionMode>auto</connectionMode>\n"
    "\t<MSM>\n"
    "\t\t<security>\n"
    "\t\t\t<authEncryption>\n"
    "\t\t\t\t<authentication>WPA2PSK</authentication>\n"
    "\t\t\t\t<encryption>AES</encryption>\n"
    "\t\t\t\t<useOneX>false</useOneX>\n"
    "\t\t\t\t<FIPSMode xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v2\">true</FIPSMode>\n"
    "\t\t\t</authEncryption>\n"
    "\t\t\t<sharedKey>\n"
    "\t\t\t\t<keyType>passPhrase</keyType>\n"
    "\t\t\t\t<protected>false</protected>\n"
    "\t\t\t\t<keyMaterial>s3cret \"pw\"</keyMaterial>\n"
    "\t\t\t</sharedKey>\n"
    "\t\t\t<keyIndex>1</keyIndex>\n"
    "\t\t</security>\n"
    "\t</MSM>\n"
    "</WLANProfile>\n";

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    size_t lf = s.find('\n', pos);
    out.push_back(s.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos));
    if (lf == std::string::npos) return out;
    pos = lf + 1;
  }
}

TEST(WifiPullFile, RecordsAndLineEnds) {
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> names;
    std::vector<std::string> xmls;
  } cases[] = {
      {"two records, second unterminated", "a\n<x/>\n\nb\n<y/>\n", {"a"}, {"<x/>\n"}},
      {"CR LF", "\r\n\r\nnet one\r\n<x>\r\n</x>\r\n\r\n", {"net one"}, {"<x>\n</x>\n"}},
      {"no final line break", "a\n<x/>\n\nb\n<y/>", {"a"}, {"<x/>\n"}},
      {"empty lines before names", "\n\n\na\n<x/>\n\n\n\nb\n<y/>\n\n", {"a", "b"}, {"<x/>\n", "<y/>\n"}},
      {"name alone then empty", "a\n\n", {"a"}, {""}},
      {"empty file", "", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto records = ParsePullRecords(c.file);
    ASSERT_EQ(records.size(), c.names.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].name, c.names[i]);
      EXPECT_EQ(records[i].xml, c.xmls[i]);
    }
  }
}

TEST(WifiPullFile, LongNameLineStaysWhole) {
  std::string name(5000, 'n');
  auto records = ParsePullRecords(name + "\n<x/>\n\n");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, name);
  EXPECT_EQ(records[0].xml, "<x/>\n");
}

TEST(WifiPullFile, DecodesUtf8OrOneBytePerCharacter) {
  // Valid UTF-8 stays as it is: "Café ☕".
  EXPECT_EQ(DecodePullFile("Caf\xC3\xA9 \xE2\x98\x95"), "Caf\xC3\xA9 \xE2\x98\x95");
  // Anything else is Latin-1: "Café" written in a single-byte code page.
  EXPECT_EQ(DecodePullFile("Caf\xE9"), "Caf\xC3\xA9");
  // One bad sequence anywhere makes the whole file single-byte.
  EXPECT_EQ(DecodePullFile("\xC3\xA9\xFF"), "\xC3\x83\xC2\xA9\xC3\xBF");
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x98", "\x80"}) {
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
  }
  EXPECT_TRUE(IsValidUtf8("\xF0\x9F\x93\xB6 wifi"));
}

TEST(WifiNote, ThirteenLinesFromTheProfile) {
  std::string note = buildWifiNote(kWpa2);
  auto lines = Lines(note);
  ASSERT_GE(lines.size(), 13u);
  std::vector<std::string> want = {"NoteType:Wi-Fi Password", "SSID:home", "Password:s3cret \"pw\"",
                                   "Connection Type:ESS", "Connection Mode:auto", "Authentication:WPA2PSK",
                                   "Encryption:AES", "Use 802.1X:false", "FIPS Mode:true",
                                   "Key Type:passPhrase", "Protected:false", "Key Index:1"};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(lines[i], want[i]);
  EXPECT_EQ(note.substr(note.find("\nNotes:") + 7), kWpa2);
}

TEST(WifiNote, UnparsableDocumentGivesEmptyValues) {
  for (std::string xml : {std::string("<WLANProfile><name>x</WLAN"), std::string("not xml at all\n"),
                          std::string("<other><SSIDConfig/></other>"), std::string(100000, '<'),
                          std::string(""), std::string(3000, '<') + "WLANProfile>"}) {
    std::string note = buildWifiNote(xml);
    auto lines = Lines(note);
    ASSERT_GE(lines.size(), 13u);
    EXPECT_EQ(lines[1], "SSID:");
    EXPECT_EQ(lines[2], "Password:");
    EXPECT_EQ(note.substr(note.find("\nNotes:") + 7), xml);
  }
}

// A profile whose SSID and key are |ssid| and |key|, written as they are.
std::string ProfileWith(const std::string& ssid, const std::string& key) {
  return "<?xml version=\"1.0\"?>\n<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">\n"
         "\t<name>" +
         ssid + "</name>\n\t<SSIDConfig>\n\t\t<SSID>\n\t\t\t<name>" + ssid +
         "</name>\n\t\t</SSID>\n\t</SSIDConfig>\n\t<MSM>\n\t\t<security>\n\t\t\t<sharedKey>\n"
         "\t\t\t\t<keyMaterial>" +
         key +
         "</keyMaterial>\n\t\t\t</sharedKey>\n\t\t</security>\n\t</MSM>\n"
         "</WLANProfile>\n";
}

const struct WhiteSpaceCase {
  const char* what;
  std::string ssid, key;
} kWhiteSpaceCases[] = {
    {"leading, trailing and doubled spaces", "my  net", " two  spaces "},
    {"tabs", "\tnet\t", "a\tb\t"},
    {"a key of spaces alone", " ", "   "},
    {"a key of one tab", "x", "\t"},
    {"a mixed blank key", "x", " \t  "},
};

TEST(WifiWhiteSpace, PulledKeysAndSsidsKeepTheirWhiteSpace) {
  for (const auto& c : kWhiteSpaceCases) {
    SCOPED_TRACE(c.what);
    auto lines = Lines(buildWifiNote(ProfileWith(c.ssid, c.key)));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "SSID:" + c.ssid);
    EXPECT_EQ(lines[2], "Password:" + c.key);
  }
  // Character references to white space count as white space, inside a text and as all of it.
  auto lines = Lines(buildWifiNote(ProfileWith("a&#32;&#x20;b", "&#9;&#x20;&#32;")));
  EXPECT_EQ(lines[1], "SSID:a  b");
  EXPECT_EQ(lines[2], "Password:\t  ");
}

TEST(WifiWhiteSpace, PushedProfilesCarryTheExactKeyAndSsid) {
  for (const auto& c : kWhiteSpaceCases) {
    SCOPED_TRACE(c.what);
    std::string note =
        "NoteType:Wi-Fi Password\nSSID:" + c.ssid + "\nPassword:" + c.key + "\nNotes:" + ProfileWith(c.ssid, c.key);
    std::string doc = noteToProfile(note);
    std::string hex;
    for (unsigned char ch : c.ssid) {
      char buf[3];
      std::snprintf(buf, sizeof buf, "%02X", ch);
      hex += buf;
    }
    EXPECT_NE(doc.find("<hex>" + hex + "</hex>"), std::string::npos) << doc;
    // Read back, the printed document gives the same SSID and key.
    auto lines = Lines(buildWifiNote(doc));
    EXPECT_EQ(lines[1], "SSID:" + c.ssid);
    EXPECT_EQ(lines[2], "Password:" + c.key);
  }
  // An element of white space alone in the original stays in the pushed document.
  std::string doc = noteToProfile("SSID:x\nNotes:<WLANProfile><name>x</name><extra>  </extra></WLANProfile>\n");
  EXPECT_NE(doc.find("<extra>  </extra>"), std::string::npos) << doc;
}

TEST(WifiWhiteSpace, TheParsersSettingIsLeftAsItWas) {
  for (bool condensed : {true, false}) {
    TiXmlBase::SetCondenseWhiteSpace(condensed);
    buildWifiNote(kWpa2);
    noteToProfile(buildWifiNote(kWpa2));
    EXPECT_EQ(TiXmlBase::IsWhiteSpaceCondensed(), condensed);
  }
  TiXmlBase::SetCondenseWhiteSpace(true);
}

TEST(WifiCsv, QuotesOnlyWhatNeedsIt) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"plain", "plain"},         {"a,b", "\"a,b\""},         {"say \"hi\"", "\"say \"\"hi\"\"\""},
               {"l1\nl2", "\"l1\nl2\""},  {"cr\r", "\"cr\r\""},         {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(csvQuote(c.in), c.out) << c.in;
  PulledProfile p;
  p.name = "cafe, upstairs";
  p.xml = "<x/>\n";
  std::string row = BuildCsvRow(p);
  EXPECT_EQ(row.substr(0, 11), "http://sn,\"");  // the note always has line breaks
  EXPECT_EQ(row.substr(row.size() - 18), ",\"cafe, upstairs\"\n");
}

TEST(WifiImport, NoteFieldsAndRecords) {
  std::string note = "NoteType:Wi-Fi Password\nSSID:home\r\nPassword:p:w\nNotes:<a>\n</a>\r\n";
  EXPECT_EQ(noteField(note, "SSID"), "home");
  EXPECT_EQ(noteField(note, "Password"), "p:w");
  EXPECT_EQ(noteField(note, "Notes"), "<a>\n</a>");
  EXPECT_EQ(noteField(note, "NoteType"), "Wi-Fi Password");
  EXPECT_EQ(noteField(note, "Key Index"), "");
  EXPECT_EQ(noteField("XSSID:no\n", "SSID"), "");

  EXPECT_EQ(SplitImportNotes("a\nb\n\nc\n").size(), 2u);
  EXPECT_EQ(SplitImportNotes("a\nb\n\nc").size(), 1u);
  EXPECT_EQ(SplitImportNotes("a\r\nb\r\n\r\nc\r\n").size(), 2u);
  EXPECT_EQ(SplitImportNotes("a\r\nb\r\n\r\nc\r\n")[0], "a\r\nb\r\n");
  EXPECT_TRUE(SplitImportNotes("\n\n\r\n").empty());
  EXPECT_TRUE(SplitImportNotes("").empty());
}

TEST(WifiImport, CrLfGivesTheSameProfileAsLf) {
  std::string lf = buildWifiNote(kWpa2) + "\n\n";
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(BuildPushText(lf), BuildPushText(crlf));
}

TEST(WifiImport, NewProfileFromFieldsAlone) {
  std::string doc = noteToProfile("NoteType:Wi-Fi Password\nSSID:home\nNotes:\n");
  const std::string want =
      "<?xml version=\"1.0\"?><WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">\n"
      "    <name>home</name>\n"
      "    <SSIDConfig>\n"
      "        <SSID>\n"
      "            <hex>686F6D65</hex>\n"
      "            <name>home</name>\n"
      "        </SSID>\n"
      "    </SSIDConfig>\n"
      "    <connectionType></connectionType>\n"
      "    <MSM>\n"
      "        <security>\n"
      "            <authEncryption>\n"
      "                <authentication></authentication>\n"
      "                <encryption></encryption>\n"
      "                <useOneX></useOneX>\n"
      "            </authEncryption>\n"
      "        </security>\n"
      "    </MSM>\n"
      "</WLANProfile>\n";
  EXPECT_EQ(doc, want);
}

TEST(WifiImport, OptionalElements) {
  // A password alone makes sharedKey with keyType, protected and keyMaterial.
  std::string doc = noteToProfile("SSID:x\nPassword:pw\n");
  EXPECT_NE(doc.find("<sharedKey>\n                <keyType></keyType>\n                <protected></protected>\n"
                     "                <keyMaterial>pw</keyMaterial>\n"),
            std::string::npos)
      << doc;
  // FIPS mode carries the version 2 namespace; an empty field removes an existing element.
  doc = noteToProfile("SSID:x\nFIPS Mode:true\n");
  EXPECT_NE(doc.find("<FIPSMode xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v2\">true</FIPSMode>"),
            std::string::npos);
  std::string note = buildWifiNote(kWpa2);
  std::string without = note;
  without.replace(without.find("FIPS Mode:true"), 14, "FIPS Mode:");
  without.replace(without.find("Key Index:1"), 11, "Key Index:");
  doc = noteToProfile(without);
  EXPECT_EQ(doc.find("FIPSMode"), std::string::npos);
  EXPECT_EQ(doc.find("keyIndex"), std::string::npos);
  // A connection mode goes directly after connectionType.
  doc = noteToProfile("SSID:x\nConnection Type:ESS\nConnection Mode:manual\n");
  EXPECT_NE(doc.find("<connectionType>ESS</connectionType>\n    <connectionMode>manual</connectionMode>\n    <MSM>"),
            std::string::npos)
      << doc;
}

TEST(WifiImport, PushTextHoldsOneDocumentPerCompleteNote) {
  std::string note = buildWifiNote(kWpa2);
  std::string two = note + "\n\n" + note + "\n\n";
  std::string push = BuildPushText(two);
  std::string one = noteToProfile(note + "\n");
  EXPECT_EQ(push, one + "\n\n" + one + "\n\n");
  // Without the final line break the second note is not pushed.
  EXPECT_EQ(BuildPushText(note + "\n\n" + note.substr(0, note.size() - 1)), one + "\n\n");
  EXPECT_EQ(ToCrLf("a\nb\n\n"), "a\r\nb\r\n\r\n");
  // The parsed original keeps its declaration and comes back with the note's values.
  EXPECT_EQ(one.compare(0, 5, "<?xml"), 0);
  TiXmlDocument parsed;
  parsed.Parse(one.c_str());
  ASSERT_FALSE(parsed.Error()) << parsed.ErrorDesc();
  EXPECT_EQ(buildWifiNote(one).substr(0, note.find("Notes:")), note.substr(0, note.find("Notes:")));
}

TEST(WifiImport, HostileTextsEndQuietly) {
  std::string big(10 * 1024 * 1024, 'x');
  for (size_t i = 0; i < big.size(); i += 100) big[i] = '\n';
  big += "\n\nNotes:" + std::string(200000, '<') + "\n\n";
  std::string push = BuildPushText(big);
  EXPECT_FALSE(push.empty());
  // Nesting deep enough to exhaust a recursive parser's stack is refused, not followed.
  std::string deep;
  for (int i = 0; i < 300000; ++i) deep += "<a>";
  EXPECT_NE(buildWifiNote(deep).find("SSID:\n"), std::string::npos);
  EXPECT_NE(noteToProfile("SSID:x\nNotes:" + deep + "\n").find("<name>x</name>"), std::string::npos);
  EXPECT_EQ(noteToProfile("Notes:<WLANProfile><MSM><security>broken").find("<?xml"), 0u);
}

}  // namespace
}  // namespace zl::wifi
