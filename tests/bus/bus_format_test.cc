/*
 * Checks the parts of the bus that work inside one process: the byte layout of the shared table,
 * the XML-like message text, unique names, UTF conversions, log lines and SHA digests. Expected
 * results are exact strings and sizes, so a change of one character in the message text fails
 * here. The message tables hold UTF-8 literals, which are converted to UTF-16 for the calls and
 * back again for the comparison. The parse test also reads the log through a program-wide sink
 * that it installs before its loop and removes afterwards.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>

#include "bus/bus_log.h"
#include "bus/message_format.h"
#include "bus/sha_digest.h"
#include "bus/shared_table.h"

namespace zl::bus {
namespace {

std::u16string U(const char* s) { return Utf8ToUtf16(s); }
// The result points into the string itself, so the string must outlive the record that holds the
// pointer and must not be resized meanwhile. An empty string still gives a valid pointer to its
// zero unit, which is how an empty value differs from an absent one.
zl_wchar* Z(std::u16string& s) { return reinterpret_cast<zl_wchar*>(&s[0]); }

TEST(BusTable, LayoutIsTheSharedContract) {
  EXPECT_EQ(sizeof(ASOSharedData), 152192u);
  // A name slot takes 300 bytes, or 150 UTF-16 units, so slot 499 begins at 1,668 + 149,700 =
  // 151,368. Checking a late slot catches a changed slot size as well as a shift in the fields
  // before the array.
  EXPECT_EQ(offsetof(ASOSharedData, clientNames[499]), 1668u + 300u * 499u);
  EXPECT_EQ(sizeof(ASONotifyData), 13 * sizeof(void*));
}

TEST(BusTable, ReadFieldStopsAtTheFieldEvenWithoutZero) {
  ASOSharedData t{};
  // All 150 units are filled and the next slot starts with a letter, so a reader that looked only
  // for a zero would run on and return 151 units.
  for (auto& c : t.clientNames[0]) c = u'x';
  t.clientNames[1][0] = u'y';
  EXPECT_EQ(ReadField(t.clientNames[0]).size(), 150u);
  // An overlong value is cut rather than refused: of 300 units, 254 come back.
  WriteField(t.userName, std::u16string(300, u'a'));
  EXPECT_EQ(ReadField(t.userName).size(), 254u);
}

struct BuildCase {
  const char* action;
  const char* values[10];  // nullptr: absent
  // False passes a null record, which gives a bare element just as a record with ten null fields
  // does.
  bool withRecord;
  const char* text;
};

TEST(BusMessage, ConstructBuildsTheExactText) {
  const BuildCase cases[] = {
      {"logout", {}, false, "<logout/>"},
      {"login", {"ann", nullptr, "1"}, true, "<login data0=\"ann\" data2=\"1\"/>"},
      {"x", {"a<b & \"c\""}, true, "<x data0=\"a&lt;b &amp; &quot;c&quot;\"/>"},
      {"x", {nullptr, ""}, true, "<x data1=\"\"/>"},
      {"x", {"'>", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "9"}, true,
       "<x data0=\"'&gt;\" data9=\"9\"/>"},
      {"x", {}, true, "<x/>"},
  };
  for (const auto& c : cases) {
    std::u16string store[10];
    ASONotifyData d{};
    // Reaches the ten named fields by index. A field without a value stays null from the
    // initialisation above and leaves no attribute, so data0 and data2 can appear without data1.
    zl_wchar** f[10] = {&d.data0, &d.data1, &d.data2, &d.data3, &d.data4, &d.data5, &d.data6, &d.data7, &d.data8, &d.data9};
    for (int i = 0; i < 10; ++i)
      if (c.values[i]) store[i] = U(c.values[i]), *f[i] = Z(store[i]);
    EXPECT_EQ(Utf16ToUtf8(ConstructXML(U(c.action), c.withRecord ? &d : nullptr)), c.text) << c.text;
  }
}

TEST(BusMessage, ConstructRefusesTextsOfFourThousandNinetySixUnits) {
  // With the 13 units of frame this makes 4,103. The refusal is an empty string, not a shortened
  // text.
  std::u16string v(4090, u'a');
  ASONotifyData d{};
  d.data0 = Z(v);
  EXPECT_TRUE(ConstructXML(u"x", &d).empty());
  // <x data0="...."/> is 13 units of frame: 4,082 letters make exactly 4,095 units.
  std::u16string fits(4082, u'a');
  d.data0 = Z(fits);
  EXPECT_EQ(ConstructXML(u"x", &d).size(), 4095u);
  std::u16string over(4083, u'a');
  d.data0 = Z(over);
  EXPECT_TRUE(ConstructXML(u"x", &d).empty());
}

struct ParseCase {
  const char* text;
  bool ok;
  const char* expect;  // "key=value;..." in map order
  int errorCode;       // logged code, 0 for none
};

// The map iterates in key order, so attributes given as data2, data0 flatten to the same string as
// data0, data2. Values are not escaped here: the value &lt; shows up as data0=&lt;; with the
// separator behind it.
std::string Flatten(const MessageMap& m) {
  std::string s;
  for (auto& kv : m) s += Utf16ToUtf8(kv.first) + "=" + Utf16ToUtf8(kv.second) + ";";
  return s;
}

std::string g_lastLine;
void Capture(const std::string& line, int) { g_lastLine = line; }

TEST(BusMessage, DeconstructTable) {
  // The rows fix how lenient the parser is: an unclosed value, stray words and data10 are skipped,
  // and the first of two data0 attributes wins. Text not framed by < and /> gives 53, and a blank
  // where the action should start gives 54.
  const ParseCase cases[] = {
      {"<logout/>", true, "action=logout;", 0},
      {"<login data0=\"ann\" data2=\"1\"/>", true, "action=login;data0=ann;data2=1;", 0},
      {"<login data2=\"1\" data0=\"ann\"/>", true, "action=login;data0=ann;data2=1;", 0},
      {"<x data0=\"a&lt;b &amp; &quot;c&quot;\"/>", true, "action=x;data0=a<b & \"c\";", 0},
      {"<x data0=\"&amp;lt;\"/>", true, "action=x;data0=&lt;;", 0},
      {"<x data1=\"\"/>", true, "action=x;data1=;", 0},
      {"<x data1=\"open/>", true, "action=x;", 0},
      {"<x junk data0=\"a\" data0=\"b\"/>", true, "action=x;data0=a;", 0},
      {"<x data10=\"a\"/>", true, "action=x;", 0},
      {"<x &apos;/>", true, "action=x;", 0},
      {"< login/>", false, "", 54},
      {"<x>", false, "", 53},
      {"<login>", false, "", 53},
      {"<a/", false, "", 53},
      {"", false, "", 53},
      {"x/>", false, "", 53},
  };
  SetLogSink(&Capture);
  for (const auto& c : cases) {
    // Without this, a line logged for an earlier row could satisfy the search for a later row's
    // code.
    g_lastLine.clear();
    std::u16string t = U(c.text);
    MessageMap m;
    EXPECT_EQ(DeconstructXML(t, &m), c.ok) << c.text;
    // The text is emptied on failure as well as on success, so a caller that still needs it must
    // keep a copy.
    EXPECT_TRUE(t.empty()) << "consumed";
    if (c.ok) {
      EXPECT_EQ(Flatten(m), c.expect) << c.text;
    }
    if (c.errorCode) {
      EXPECT_NE(g_lastLine.find("DeconstructXML error=" + std::to_string(c.errorCode)), std::string::npos);
    }
  }
  // The loop uses only EXPECT checks, which do not leave the test, so the sink is removed even
  // after a failed row.
  SetLogSink(nullptr);
}

TEST(BusMessage, EscapeRoundTripsEveryPrintableMix) {
  const char* values[] = {"", "&", "&amp;", "\"\"", "<<>>", "a&lt;b", "&quot;", "x'y", "\xc3\xa9\xe2\x82\xac"};
  // Values that already look escaped must survive: &amp; is written as &amp;amp; and comes back as
  // &amp;.
  for (const char* v : values) EXPECT_EQ(Utf16ToUtf8(UnescapeXml(EscapeXml(U(v)))), v) << v;
  // "&amp;" is undone last: an escaped "&lt;" comes back as the text "&lt;".
  EXPECT_EQ(UnescapeXml(u"&amp;lt;"), u"&lt;");
}

TEST(BusMessage, NamesAndOriginalNames) {
  EXPECT_EQ(MakeUniqueName(u"abc", 1200, 3400), u"abc_ZLUNIQUE_1200_3400");
  EXPECT_EQ(GetOriginalName(u"abc_ZLUNIQUE_1200_3400"), u"abc");
  // A name without the marker is returned unchanged; with two markers, as in the next line, the
  // cut is at the first.
  EXPECT_EQ(GetOriginalName(u"ASOGLOBALSERVICE"), u"ASOGLOBALSERVICE");
  EXPECT_EQ(GetOriginalName(u"a_ZLUNIQUE_b_ZLUNIQUE_1_2"), u"a");
  // Numbers are printed signed, as the format's %d does.
  EXPECT_EQ(MakeUniqueName(u"n", 4294967295u, 7), u"n_ZLUNIQUE_-1_7");
  // 100 letters, the 10 units of _ZLUNIQUE_, 10 digits, an underscore and one digit make 122, so a
  // long name is not cut.
  EXPECT_EQ(MakeUniqueName(std::u16string(100, u'n'), 1234567890u, 7).size(), 100u + 10u + 10u + 1u + 1u);
}

TEST(BusMessage, Utf8Conversions) {
  // Covers UTF-8 lengths of one to four bytes. The last character is a surrogate pair in UTF-16
  // and must be joined into one code point before it is encoded.
  EXPECT_EQ(Utf16ToUtf8(u"a\u00e9\u20ac\U0001F600"), "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  EXPECT_EQ(Utf8ToUtf16("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), u"a\u00e9\u20ac\U0001F600");
  // The explicit length of 3 keeps the embedded zero, which must not end the conversion.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(u"a\0b", 3)), std::string("a\0b", 3));
  // A lone surrogate has no UTF-8 form, so U+FFFD takes its place.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
  EXPECT_EQ(Utf8ToUtf16("\xff"), u"\uFFFD");
  // Each of the two bytes is replaced on its own; decoding them leniently would yield a slash.
  EXPECT_EQ(Utf8ToUtf16("\xc0\xaf"), u"\uFFFD\uFFFD");  // overlong form
  EXPECT_EQ(Utf8ToUtf16(""), u"");
}

TEST(BusLog, LineFormat) {
  // The level is padded to nine characters so that the columns line up: ERROR gets four extra
  // blanks, INFO five and EXCEPTION none.
  EXPECT_EQ(FormatLogLine(LogLevel::kError, "ASONotify", 412, "ASONotify error=27"),
            "ERROR     : 2.0.2 : ASONotify(..\\dll\\asodll:412) : ASONotify error=27\r\n");
  EXPECT_EQ(FormatLogLine(LogLevel::kInfo, "Callback", 9, "Callback START"),
            "INFO      : 2.0.2 : Callback(..\\dll\\asodll:9) : Callback START\r\n");
  EXPECT_EQ(FormatLogLine(LogLevel::kException, "Encrypt", 1, "Encrypt").substr(0, 12), "EXCEPTION : ");
}

// FIPS 180-2 appendix examples.
struct ShaCase {
  // Selector for init: 1 is SHA-1, 2 SHA-224, 3 SHA-256, 4 SHA-384 and 5 SHA-512.
  int type;
  std::string message;
  const char* hex;
};

TEST(ShaDigest, Fips180Examples) {
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string four =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
  const std::string million(1000000, 'a');
  const ShaCase cases[] = {
      {1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {1, two, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {2, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {2, two, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
      {2, million, "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
      {3, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {3, two, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {3, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {3, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {4, "abc",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {4, four,
       "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
      {5, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
       "454d4423643ce80e2a9ac94fa54ca49f"},
      {5, four,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
       "c7d329eeb6dd26545e96e55b874be909"},
      {5, million,
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31b"
       "eb009c5c2c49aa2e4eadb217ad8cc09b"},
  };
  for (const auto& c : cases) {
    ShaDigest d;
    d.init(c.type);
    // Fed in uneven pieces so block boundaries fall everywhere.
    size_t at = 0, step = 1;
    // The pieces grow as 1, 4, 13, 40, 121 and are clamped to what is left, so the 56-byte message
    // goes in as 1, 4, 13 and 38. The empty message skips the loop, which checks finish without
    // any update.
    while (at < c.message.size()) {
      size_t n = std::min(step, c.message.size() - at);
      d.update(c.message.data() + at, n);
      at += n;
      step = step * 3 + 1;
    }
    EXPECT_EQ(d.finish(), c.hex) << c.type << " " << c.message.substr(0, 8);
    EXPECT_TRUE(d.finished());
  }
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ShaDigest, RejectsUnknownTypes) {
  for (int type : {0, 6, -1}) {
    ShaDigest d;
    try {
      d.init(type);
      FAIL() << type;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid SHA_TYPE type!");
    }
    // After a refused init the object must stay unusable, so that no caller gets a digest from an
    // unset algorithm.
    EXPECT_THROW(d.update("a", 1), std::runtime_error);
    EXPECT_THROW(d.finish(), std::runtime_error);
  }
}

}  // namespace
}  // namespace zl::bus
