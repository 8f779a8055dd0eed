/*
 * Reads JSON text into a tree of Json values, writes such a tree back as text, and overwrites
 * strings with zeros. ParseJson runs a Parser over the bytes: one cursor, pos_, moves forward, and
 * Value picks a reader by the first byte, with Array and Object calling Value again for what they
 * hold. A reader returns false at the first deviation and the result passes straight up, so a
 * failed parse can leave a partly filled tree. AppendJson walks the tree in the same way and sends
 * strings and keys through AppendJsonString.
 */
#include "json.h"

#include <cstdint>
#include <cstring>

namespace zlhost {

// The result points into members, so it is good only until that vector is changed or destroyed. A
// value that is not an object has no members after parsing and gives nullptr.
const Json* Json::Find(std::string_view key) const {
  for (const auto& m : members)
    if (m.first == key) return &m.second;
  return nullptr;
}

namespace {

// Length of the UTF-8 sequence at |p| (|n| bytes left), or 0 when it is not well-formed.
size_t Utf8Sequence(const unsigned char* p, size_t n) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t len;
  unsigned min;
  unsigned cp;
  // The lead byte gives the length and its own payload bits; min is the smallest code point that
  // needs that length.
  if ((c & 0xE0) == 0xC0) len = 2, min = 0x80, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) len = 3, min = 0x800, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) len = 4, min = 0x10000, cp = c & 0x07;
  else return 0;
  if (n < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // An overlong form falls below min: C0 80 decodes to 0, which is less than 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Neither surrogates nor values past U+10FFFF are checked here; String keeps both out before it
// calls.
void AppendUtf8(std::string* out, unsigned cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Bytes a string literal copies as they are: printable ASCII but the quote and the backslash.
struct PlainTable {
  bool plain[256] = {};
  constexpr PlainTable() {
    // Bytes from 0x80 up stay false, so a run stops there and String hands them to Utf8Sequence.
    // Control bytes stay false too, while 0x7F counts as plain.
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  }
};
constexpr PlainTable kPlain;

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  bool Document(Json* out) {
    SkipSpace();
    if (!Value(out, 0)) return false;
    SkipSpace();
    // Anything left after the value and its white space fails the parse, as in "1 2".
    return pos_ == s_.size();
  }

 private:
  void SkipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool Literal(const char* word) {
    size_t n = std::strlen(word);
    // compare stops at the end of the input, so a cut-off "nul" simply differs. What follows the
    // word is left to the caller: "nullx" passes here and fails where a comma, a bracket or the
    // end is due.
    if (s_.compare(pos_, n, word) != 0) return false;
    pos_ += n;
    return true;
  }
  bool Value(Json* out, int depth) {
    // Each call counts, containers included but keys not: [1,2] uses three. The value numbered
    // kMaxJsonValues still passes and the next one fails.
    if (pos_ >= s_.size() || ++values_ > kMaxJsonValues) return false;
    switch (s_[pos_]) {
      case 'n': out->type = Json::Type::Null; return Literal("null");
      case 't': out->type = Json::Type::Bool, out->boolean = true; return Literal("true");
      case 'f': out->type = Json::Type::Bool, out->boolean = false; return Literal("false");
      case '"': out->type = Json::Type::String; return String(&out->text);
      // The outermost value has depth 0, so a top-level array is at depth 1; 64 levels pass and
      // the 65th is refused.
      case '[': return Array(out, depth + 1);
      case '{': return Object(out, depth + 1);
      // Stray bytes land here as well, and Number refuses them because it finds no digit.
      default: out->type = Json::Type::Number; return Number(&out->text);
    }
  }
  bool Digits() {
    size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }
  bool Number(std::string* out) {
    size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    // A leading zero stands alone: for "012" the cursor stops after the 0, and the caller then
    // fails on the 1.
    if (pos_ < s_.size() && s_[pos_] == '0') {
      ++pos_;
    } else if (!Digits()) {
      return false;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!Digits()) return false;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!Digits()) return false;
    }
    // The number is never converted, so a long one cannot overflow and "1.50" keeps its last zero.
    out->assign(s_.data() + start, pos_ - start);
    return true;
  }
  bool Hex4(unsigned* v) {
    // pos_ never passes the size, so this subtraction cannot wrap.
    if (s_.size() - pos_ < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      *v <<= 4;
      if (c >= '0' && c <= '9') *v |= c - '0';
      else if (c >= 'a' && c <= 'f') *v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') *v |= c - 'A' + 10;
      else return false;
    }
    return true;
  }
  bool String(std::string* out) {
    ++pos_;  // the opening quote
    out->clear();
    while (pos_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++pos_ >= s_.size()) return false;
        char e = s_[pos_++];
        switch (e) {
          case '"': out->push_back('"'); break;
          case '\\': out->push_back('\\'); break;
          case '/': out->push_back('/'); break;
          case 'b': out->push_back('\b'); break;
          case 'f': out->push_back('\f'); break;
          case 'n': out->push_back('\n'); break;
          case 'r': out->push_back('\r'); break;
          case 't': out->push_back('\t'); break;
          case 'u': {
            unsigned cp;
            if (!Hex4(&cp)) return false;
            // A low surrogate is legal only as the second half of a pair, which the next branch
            // consumes.
            if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              unsigned lo;
              if (s_.size() - pos_ < 2 || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') return false;
              pos_ += 2;
              if (!Hex4(&lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            AppendUtf8(out, cp);
            break;
          }
          default: return false;
        }
        continue;
      }
      // The quote, the backslash and control bytes were handled above, so this byte is plain and
      // the scan can start at the next one.
      if (c < 0x80) {
        // A run of plain ASCII is copied at once.
        size_t end = pos_ + 1;
        while (end < s_.size() && kPlain.plain[static_cast<unsigned char>(s_[end])]) ++end;
        out->append(s_.data() + pos_, end - pos_);
        pos_ = end;
        continue;
      }
      size_t n = Utf8Sequence(reinterpret_cast<const unsigned char*>(s_.data()) + pos_, s_.size() - pos_);
      if (n == 0) return false;
      out->append(s_.data() + pos_, n);
      pos_ += n;
    }
    return false;
  }
  bool Array(Json* out, int depth) {
    if (depth > kMaxJsonDepth) return false;
    out->type = Json::Type::Array;
    ++pos_;
    SkipSpace();
    // This is the one place where a closing bracket may stand without a value before it. After a
    // comma the loop goes to Value, so "[1,]" fails.
    if (pos_ < s_.size() && s_[pos_] == ']') return ++pos_, true;
    // Most arrays here are argument lists of two or more: skip growing from one.
    out->items.reserve(2);
    for (;;) {
      // The item is added first and filled in place, which saves copying a finished subtree.
      // Nested calls grow only the item's own vectors, so the pointer from back() holds.
      out->items.emplace_back();
      SkipSpace();
      if (!Value(&out->items.back(), depth)) return false;
      SkipSpace();
      if (pos_ >= s_.size()) return false;
      if (s_[pos_] == ']') return ++pos_, true;
      if (s_[pos_++] != ',') return false;
    }
  }
  bool Object(Json* out, int depth) {
    if (depth > kMaxJsonDepth) return false;
    out->type = Json::Type::Object;
    ++pos_;
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') return ++pos_, true;
    for (;;) {
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') return false;
      out->members.emplace_back();
      if (!String(&out->members.back().first)) return false;
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_++] != ':') return false;
      SkipSpace();
      if (!Value(&out->members.back().second, depth)) return false;
      SkipSpace();
      if (pos_ >= s_.size()) return false;
      if (s_[pos_] == '}') return ++pos_, true;
      if (s_[pos_++] != ',') return false;
    }
  }

  // A view only: the input must outlive the parser, while the tree gets its own copies.
  std::string_view s_;
  size_t pos_ = 0;
  size_t values_ = 0;
};

}  // namespace

bool IsUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    uint64_t word;
    // The mask tests the top bit of all eight bytes, so byte order does not matter, and memcpy
    // allows an unaligned start. When the test fails, one character is taken below and the word
    // test is tried again.
    if (n - i >= sizeof word && (std::memcpy(&word, p + i, sizeof word), (word & 0x8080808080808080ull) == 0)) {
      i += sizeof word;
      continue;
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    size_t len = Utf8Sequence(p + i, n - i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// The readers append to items and members, so old content must go first. For the same reason
// |bytes| must not point into |out|.
bool ParseJson(std::string_view bytes, Json* out) {
  *out = Json();
  return Parser(bytes).Document(out);
}

// Bytes from 0x80 up are copied unchecked, so the literal is valid UTF-8 only when |s| is.
void AppendJsonString(std::string* out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  size_t run = 0;  // plain bytes are copied in runs
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // For a"b this copies the a, then the escape is added and run moves to 2; the b follows after
    // the loop.
    out->append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      default:
        out->append("\\u00");
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
    }
  }
  out->append(s.data() + run, s.size() - run);
  out->push_back('"');
}

// The recursion goes as deep as the tree. Parsed trees are bounded by kMaxJsonDepth; for a tree
// built by hand that is up to its builder.
void AppendJson(std::string* out, const Json& v) {
  switch (v.type) {
    case Json::Type::Null: out->append("null"); break;
    case Json::Type::Bool: out->append(v.boolean ? "true" : "false"); break;
    // Copied without a check, so whoever builds a Number must put valid JSON number text here.
    case Json::Type::Number: out->append(v.text); break;
    case Json::Type::String: AppendJsonString(out, v.text); break;
    case Json::Type::Array:
      out->push_back('[');
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out->push_back(',');
        AppendJson(out, v.items[i]);
      }
      out->push_back(']');
      break;
    case Json::Type::Object:
      out->push_back('{');
      for (size_t i = 0; i < v.members.size(); ++i) {
        if (i) out->push_back(',');
        AppendJsonString(out, v.members[i].first);
        out->push_back(':');
        AppendJson(out, v.members[i].second);
      }
      out->push_back('}');
      break;
  }
}

void WipeBytes(void* p, size_t n) {
  if (n == 0) return;
  std::memset(p, 0, n);
#if defined(__GNUC__)
  // The compiler must assume the zeros are read: the store is not dropped as dead.
  __asm__ __volatile__("" : : "r"(p) : "memory");
#else
  volatile unsigned char* v = static_cast<unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) v[i] = 0;
#endif
}

void Wipe(std::string* s) {
  if (s->empty()) return;
  // The overwrite must come before clear(), which sets the size to 0 and would leave nothing to
  // cover.
  WipeBytes(&(*s)[0], s->size());
  s->clear();
}

// Call this before appending up to |extra| bytes: the append then needs no reallocation, which
// would free the old buffer with its contents intact. With size and capacity 100 and |extra| 10,
// 110 are needed and 200 are reserved, so repeated small appends seldom move the data.
void ReserveWiped(std::string* s, size_t extra) {
  size_t need = s->size() + extra;
  if (need <= s->capacity()) return;
  std::string bigger;
  bigger.reserve(need > 2 * s->capacity() ? need : 2 * s->capacity());
  bigger.append(*s);
  Wipe(s);
  s->swap(bigger);  // |bigger| now frees the old, wiped buffer
}

// Only strings and keys are overwritten; the tree keeps its shape, types and booleans.
void Wipe(Json* v) {
  Wipe(&v->text);
  for (auto& item : v->items) Wipe(&item);
  for (auto& m : v->members) Wipe(&m.first), Wipe(&m.second);
}

}  // namespace zlhost
