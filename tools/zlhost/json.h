// A small strict JSON reader and writer for the host's messages: RFC 8259 grammar only, UTF-8
// checked, nesting bounded, numbers kept as written so that ids go back exactly as they came.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zlhost {

struct Json {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::string text;  // String: the decoded text; Number: the number as written
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  // The member |key| of an object, or nullptr.
  const Json* Find(std::string_view key) const;
};

// Deepest nesting ParseJson accepts; deeper input is refused rather than recursed into.
constexpr int kMaxJsonDepth = 64;
// Most values one document may hold, so that a request's memory stays within a small multiple
// of its size (a batch of 10,000 calls holds about 40,000).
constexpr size_t kMaxJsonValues = 250000;

// True when |bytes| is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsUtf8(std::string_view bytes);

// Parses |bytes| (one JSON value, white space around it allowed) into |out|. False on any
// deviation from the grammar, invalid UTF-8, a lone surrogate escape, nesting deeper than
// kMaxJsonDepth or more than kMaxJsonValues values. Duplicate keys are kept; Find returns the first.
bool ParseJson(std::string_view bytes, Json* out);

// Appends |s| as a JSON string literal (quotes included) to |out|.
void AppendJsonString(std::string* out, std::string_view s);
// Appends |v| as JSON text to |out|.
void AppendJson(std::string* out, const Json& v);

// Overwrites the bytes of |s| (then clears it): for buffers that held arguments or results.
void Wipe(std::string* s);
// Wipes every string held in |v|.
void Wipe(Json* v);

}  // namespace zlhost
