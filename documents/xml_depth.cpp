// xml_depth.cpp: bounds how deep TinyXML would nest the elements of a text before it is
// parsed, so that hostile input cannot exhaust the stack of its recursive parser (any thread).
#include <strings.h>  // strncasecmp: TinyXML knows its declaration in any case
#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "documents/documents.h"

namespace {

constexpr int kAmbiguous = -1;  // the reading below cannot be sure what TinyXML would nest
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

unsigned char byte(char c) { return static_cast<unsigned char>(c); }

// TinyXML's own character classes: it asks the C library, and takes every byte from 127 up as
// a letter.
bool is_space(char c) { return std::isspace(byte(c)) != 0; }
bool is_name_start(char c) { return byte(c) >= 127 || std::isalpha(byte(c)) || c == '_'; }
bool is_name_char(char c) {
  return byte(c) >= 127 || std::isalnum(byte(c)) || c == '_' || c == '-' || c == '.' || c == ':';
}
bool is_plain_value_char(char c) {
  return std::isalnum(byte(c)) || c == '.' || c == '_' || c == ':' || c == '-';
}
// How many bytes TinyXML's UTF-8 reading takes as one character starting with c.
int utf8_length(char c) { return TiXmlBase::utf8ByteTable[byte(c)]; }

// A reading of [p, end) byte by byte, as TinyXML reads it wherever that is certain. It stops
// being sure, and says so, where TinyXML's reading hinges on rules that other readings would
// apply differently: numeric character references that could reach across markup, unknown
// nodes holding quotes, declarations beyond name="value" pairs, unquoted values holding markup.
// Where TinyXML would stop at an error the reading goes on: that can only find more nesting.
class PlainReading {
 public:
  PlainReading(const char* begin, const char* end) : p_(begin), end_(end) {}

  // The deepest element in the text (an empty element counts, as TinyXML enters it), or
  // kAmbiguous.
  int deepest();
  // At "<?xml": reads the declaration and, when encoding is given, notes the value of its
  // encoding (TinyXML takes every name that starts with "encoding" in any case for it);
  // false when it is not the ordinary form.
  bool declaration(std::string* encoding);

 private:
  enum class Tag { kOpen, kEmpty, kAmbiguous };

  bool starts(const char* s) const {
    const size_t n = std::strlen(s);
    return static_cast<size_t>(end_ - p_) >= n && std::memcmp(p_, s, n) == 0;
  }
  bool starts_nocase(const char* s) const {
    const size_t n = std::strlen(s);
    return static_cast<size_t>(end_ - p_) >= n && strncasecmp(p_, s, n) == 0;
  }
  void skip_spaces() {
    while (p_ < end_ && is_space(*p_)) ++p_;
  }
  void skip_past(const char* s) {
    const char* found = std::search(p_, end_, s, s + std::strlen(s));
    p_ = found == end_ ? end_ : found + std::strlen(s);
  }
  bool reference();
  bool character_data(char stop);
  bool attribute();
  Tag start_tag();
  bool unknown();

  const char* p_;
  const char* end_;
};

// At '&'. TinyXML takes "&#" up to the next ';' as one character whatever lies between, so a
// numeric reference may hold only letters, digits and '#'; "&amp;" and the like are short.
bool PlainReading::reference() {
  ++p_;
  if (p_ == end_ || *p_ != '#') return true;
  for (++p_; p_ < end_ && *p_ != ';'; ++p_) {
    if (!std::isalnum(byte(*p_)) && *p_ != '#') return false;
  }
  if (p_ == end_) return false;
  ++p_;
  return true;
}

// Text or a quoted value, up to (not past) the byte stop or the end.
bool PlainReading::character_data(char stop) {
  while (p_ < end_ && *p_ != stop) {
    if (*p_ != '&') {
      ++p_;
    } else if (!reference()) {
      return false;
    }
  }
  return true;
}

// At the first byte of an attribute's name: up to just past its value.
bool PlainReading::attribute() {
  while (p_ < end_ && is_name_char(*p_)) ++p_;
  skip_spaces();
  if (p_ == end_ || *p_ != '=') return false;
  ++p_;
  skip_spaces();
  if (p_ == end_) return false;
  if (*p_ == '"' || *p_ == '\'') {
    const char quote = *p_++;
    if (!character_data(quote)) return false;
    if (p_ < end_) ++p_;
    return true;
  }
  // TinyXML also takes an unquoted value, up to a space, '/' or '>'.
  for (; p_ < end_ && !is_space(*p_) && *p_ != '/' && *p_ != '>'; ++p_) {
    if (*p_ == '"' || *p_ == '\'' || *p_ == '<' || *p_ == '&') return false;
  }
  return true;
}

// At '<' before a name: the start tag up to just past its "/>" or ">".
PlainReading::Tag PlainReading::start_tag() {
  ++p_;
  while (p_ < end_ && is_name_char(*p_)) ++p_;
  for (;;) {
    skip_spaces();
    if (p_ == end_) return Tag::kEmpty;  // TinyXML fails here; nothing follows anyway
    if (*p_ == '>') {
      ++p_;
      return Tag::kOpen;
    }
    if (*p_ == '/') {
      if (!starts("/>")) return Tag::kAmbiguous;
      p_ += 2;
      return Tag::kEmpty;
    }
    if (!is_name_start(*p_) || !attribute()) return Tag::kAmbiguous;
  }
}

// At '<' of anything else ("<!DOCTYPE", "<?pi", "< b"): TinyXML reads it up to the next '>'.
bool PlainReading::unknown() {
  for (++p_; p_ < end_ && *p_ != '>'; ++p_) {
    if (*p_ == '<' || *p_ == '"' || *p_ == '\'') return false;
  }
  if (p_ < end_) ++p_;
  return true;
}

bool PlainReading::declaration(std::string* encoding) {
  p_ += 5;
  for (;;) {
    const char* before = p_;
    skip_spaces();
    if (starts("?>") || starts(">")) {
      skip_past(">");
      return true;
    }
    if (p_ == before || p_ == end_ || !std::isalpha(byte(*p_))) return false;
    const char* name = p_;
    while (p_ < end_ && std::isalpha(byte(*p_))) ++p_;
    const bool names_encoding = p_ - name >= 8 && strncasecmp(name, "encoding", 8) == 0;
    skip_spaces();
    if (p_ == end_ || *p_ != '=') return false;
    ++p_;
    skip_spaces();
    if (p_ == end_ || (*p_ != '"' && *p_ != '\'')) return false;
    const char quote = *p_++;
    const char* value = p_;
    while (p_ < end_ && is_plain_value_char(*p_)) ++p_;
    if (p_ == end_ || *p_ != quote) return false;
    if (names_encoding && encoding) encoding->assign(value, p_);
    ++p_;
  }
}

int PlainReading::deepest() {
  int depth = 0;
  int deepest = 0;
  while (p_ < end_) {
    if (*p_ != '<') {
      if (!character_data('<')) return kAmbiguous;
    } else if (starts("</")) {
      skip_past(">");  // a wrong end tag stops TinyXML: the depth after it does not matter
      depth = std::max(depth - 1, 0);
    } else if (starts("<!--")) {
      skip_past("-->");
    } else if (starts("<![CDATA[")) {
      skip_past("]]>");
    } else if (starts_nocase("<?xml")) {
      if (!declaration(nullptr)) return kAmbiguous;
    } else if (end_ - p_ > 1 && is_name_start(p_[1])) {
      const Tag tag = start_tag();
      if (tag == Tag::kAmbiguous) return kAmbiguous;
      deepest = std::max(deepest, depth + 1);
      if (tag == Tag::kOpen) ++depth;
    } else if (!unknown()) {
      return kAmbiguous;
    }
  }
  return deepest;
}

// True when TinyXML's UTF-8 reading (which takes a lead byte and what follows as one
// character) meets the same ASCII bytes as a reading byte by byte: no lead byte swallows an
// ASCII byte or runs past the end.
bool utf8_reading_agrees(const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p) {
    const int n = utf8_length(*p);
    if (n > end - p) return false;
    for (int i = 1; i < n; i++) {
      if (byte(p[i]) < 0x80) return false;
    }
  }
  return true;
}

// True when a lead byte's character would reach past the end: TinyXML's UTF-8 reading then
// steps over the terminating zero and reads what lies beyond the text.
bool utf8_reading_overruns(const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p) {
    if (utf8_length(*p) > end - p) return true;
  }
  return false;
}

// True when TinyXML reads the whole text byte by byte: without a byte-order mark it does so
// until a declaration that names UTF-8 (or no encoding), and only the first one decides.
bool read_byte_by_byte(const char* begin, const char* end) {
  if (static_cast<size_t>(end - begin) >= 3 && std::memcmp(begin, kByteOrderMark, 3) == 0)
    return false;
  const char* const header = "<?xml";
  const char* first = std::search(begin, end, header, header + 5, [](char a, char b) {
    return std::tolower(byte(a)) == b;
  });
  if (first == end) return true;
  const char* start = std::find_if_not(begin, end, is_space);
  if (start != first) return false;
  std::string encoding;
  return PlainReading(start, end).declaration(&encoding) && !encoding.empty() &&
         strncasecmp(encoding.c_str(), "utf", 3) != 0;
}

// The bound that holds whatever TinyXML's reading: every '<' that does not start an end tag
// might open an element, and no element nests deeper than the number of those.
bool openings_within(const std::string& text, int limit) {
  int openings = 0;
  for (size_t i = text.find('<'); i != std::string::npos; i = text.find('<', i + 1)) {
    if (i + 1 < text.size() && text[i + 1] == '/') continue;
    if (++openings > limit) return false;
  }
  return true;
}

}  // namespace

bool xml_nesting_within(const std::string& text, int limit) {
  // TinyXML reads a text up to its first zero byte.
  const char* begin = text.data();
  const char* end = begin + std::min(text.find('\0'), text.size());
  if (!utf8_reading_agrees(begin, end) && !read_byte_by_byte(begin, end)) {
    return !utf8_reading_overruns(begin, end) && openings_within(text, limit);
  }
  const int deepest = PlainReading(begin, end).deepest();
  return deepest == kAmbiguous ? openings_within(text, limit) : deepest <= limit;
}
