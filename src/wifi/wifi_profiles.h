// Wi-Fi profile exchange: the texts that pass between the vault, this library and the Wi-Fi key
// tool. Everything here is portable and works on UTF-8 byte strings; the tool, its file and the
// host strings are the caller's business.
//
// Pull file (written by the tool): records of a profile name line, the lines of that profile's
// XML document and one empty line. Export CSV: "url,extra,name\n" and one row per profile with a
// 13-line Wi-Fi note. Import text: Wi-Fi notes separated by blank lines. Push file: the printed
// profile documents, each followed by two line breaks.
#pragma once

#include <string>
#include <vector>

namespace zl::wifi {

// The export CSV's first line.
extern const char kCsvHeader[];

struct PulledProfile {
  std::string name;  // UTF-8
  std::string xml;   // UTF-8, lines ending in "\n" as read
  ~PulledProfile();  // wipes both: the document carries the key in clear
};

// Whether |bytes| is well-formed UTF-8 throughout (no overlong forms, no surrogates).
bool IsValidUtf8(const std::string& bytes);

// The tool's pull file as UTF-8 text: kept as it is when the whole file is valid UTF-8, read one
// byte per character otherwise (tools that write their single-byte code page keep working).
std::string DecodePullFile(const std::string& bytes);

// The records of a decoded pull file. CR LF counts as one line break; empty lines before a name
// line are skipped; a record not closed by an empty line is dropped. Lines are taken whole, at
// any length.
std::vector<PulledProfile> ParsePullRecords(const std::string& text);

// A value as one CSV field: wrapped in double quotes, with its quotes doubled, when it holds a
// comma, CR, LF or a double quote; unchanged otherwise.
std::string csvQuote(const std::string& value);

// The 13-line Wi-Fi note of one profile document (|xml| UTF-8). A document that does not parse
// gives empty values; the Notes line always carries |xml| unchanged.
std::string buildWifiNote(const std::string& xml);

// One CSV row: "http://sn," + quoted note + "," + quoted name + "\n".
std::string BuildCsvRow(const PulledProfile& profile);

// The value of |label| (without its colon) in a Wi-Fi note; empty when the label is absent.
// "Notes" runs to the end of the note; every other value to the end of its line. One trailing LF
// and then one trailing CR are dropped.
std::string noteField(const std::string& note, const std::string& label);

// The note texts of an import text, in order: runs of content lines (not empty, not starting
// with CR), each line followed by LF. A run not followed by a blank line is not taken.
std::vector<std::string> SplitImportNotes(const std::string& text);

// The printed WLAN profile document (four-space indent, LF line breaks, starting with an XML
// declaration) for one Wi-Fi note.
std::string noteToProfile(const std::string& note);

// The push file's text for a whole import text: each note's document followed by two LFs. Empty
// when the import text holds no complete note.
std::string BuildPushText(const std::string& importText);

// |text| with every LF stored as CR LF, as a text-mode write does.
std::string ToCrLf(const std::string& text);

}  // namespace zl::wifi
