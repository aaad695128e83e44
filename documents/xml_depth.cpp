// xml_depth.cpp: checks a text before TinyXML parses it, so that hostile input can neither
// exhaust the stack of its recursive parser (nor its destructor's) nor hold a thread for
// minutes: TinyXML checks each new attribute of an element against all the earlier ones.
// Any thread.
#include <strings.h>  // strncasecmp: TinyXML knows its declaration in any case
#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "documents/documents.h"

namespace {

constexpr int kRefused = -1;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

unsigned char byte(char c) { return static_cast<unsigned char>(c); }

// TinyXML's own character classes: it asks the C library, and takes every byte from 127 up as
// a letter.
bool is_space(char c) { return std::isspace(byte(c)) != 0; }
bool is_name_start(char c) { return byte(c) >= 127 || std::isalpha(byte(c)) || c == '_'; }
bool is_name_char(char c) {
  return byte(c) >= 127 || std::isalnum(byte(c)) || c == '_' || c == '-' || c == '.' || c == ':';
}
bool is_hex_digit(char c) { return std::isxdigit(byte(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A reading of [begin, end) as TinyXML 2.6 reads it, step for step: the same characters (it
// reads bytes until the first declaration of the document names UTF-8, or from a byte-order
// mark on, and UTF-8 characters then), the same ends of values, references, comments and
// unknown nodes. Where TinyXML stops at an error the reading goes on: TinyXML builds nothing
// past it, so the reading can only find more than TinyXML builds, never less.
class TinyXmlReading {
 public:
  TinyXmlReading(const char* begin, const char* end)
      : p_(begin), end_(end), utf8_(starts(kByteOrderMark)), encoding_decided_(utf8_) {}

  // The deepest element that TinyXML would build (an empty element counts, as TinyXML enters
  // it), or kRefused when an element carries more than kXmlMaxAttributes attributes or
  // TinyXML would read past the end of the text.
  int deepest();

 private:
  enum class Tag { kOpen, kEmpty, kRefused };

  bool starts(const char* s) const {
    const size_t n = std::strlen(s);
    return static_cast<size_t>(end_ - p_) >= n && std::memcmp(p_, s, n) == 0;
  }
  bool starts_nocase(const char* s) const {
    const size_t n = std::strlen(s);
    return static_cast<size_t>(end_ - p_) >= n && strncasecmp(p_, s, n) == 0;
  }
  // From after the opener, as TinyXML searches: "<!-->" does not close its comment.
  void skip_past(const char* opener, const char* closer) {
    p_ += std::strlen(opener);
    const char* found = std::search(p_, end_, closer, closer + std::strlen(closer));
    p_ = found == end_ ? end_ : found + std::strlen(closer);
  }
  void skip_spaces();
  bool character();
  void reference();
  bool character_data(char stop);
  bool attribute(std::string* value);
  Tag start_tag();
  bool declaration(bool at_top);

  const char* p_;
  const char* end_;
  bool utf8_;              // TinyXML reads characters as UTF-8
  bool encoding_decided_;  // by a byte-order mark or the document's first declaration
};

// In UTF-8 TinyXML also skips the byte-order mark and two other non-characters as white space.
void TinyXmlReading::skip_spaces() {
  while (p_ < end_) {
    if (utf8_ && (starts(kByteOrderMark) || starts("\xEF\xBF\xBE") || starts("\xEF\xBF\xBF"))) {
      p_ += 3;
    } else if (is_space(*p_)) {
      ++p_;
    } else {
      return;
    }
  }
}

// One character of text or of a value. False when TinyXML's UTF-8 reading of it steps over
// the end of the text (it then reads memory beyond it).
bool TinyXmlReading::character() {
  if (*p_ == '&') {
    reference();
    return true;
  }
  const int length = utf8_ ? std::max(TiXmlBase::utf8ByteTable[byte(*p_)], 1) : 1;
  if (length > end_ - p_) return false;
  p_ += length;
  return true;
}

// At '&'. TinyXML takes "&#x" or "&#" up to the next ';' as one character when what lies
// between its last 'x' (or '#') and the ';' is digits, whatever lies before: markup too.
void TinyXmlReading::reference() {
  const char* semicolon = end_ - p_ > 2 && p_[1] == '#' ? std::find(p_ + 2, end_, ';') : end_;
  if (semicolon == end_) {
    ++p_;  // a named or plain '&'; a failed numeric one stops TinyXML
    return;
  }
  const bool hex = p_[2] == 'x';
  const char* q = semicolon - 1;
  while (*q != (hex ? 'x' : '#')) {
    if (!(hex ? is_hex_digit(*q) : is_digit(*q))) {
      ++p_;
      return;
    }
    --q;
  }
  p_ = semicolon + 1;
}

// Text or a quoted value, up to (not past) the byte stop or the end.
bool TinyXmlReading::character_data(char stop) {
  while (p_ < end_ && *p_ != stop) {
    if (!character()) return false;
  }
  return true;
}

// At the first byte of an attribute's name: up to just past its value, which goes to value.
// False when the value runs past the end of the text.
bool TinyXmlReading::attribute(std::string* value) {
  while (p_ < end_ && is_name_char(*p_)) ++p_;
  skip_spaces();
  if (p_ == end_ || *p_ != '=') return true;  // TinyXML stops here
  ++p_;
  skip_spaces();
  if (p_ == end_) return true;
  if (*p_ == '"' || *p_ == '\'') {
    const char quote = *p_++;
    const char* begin = p_;
    if (!character_data(quote)) return false;
    if (value) value->assign(begin, p_);
    if (p_ < end_) ++p_;
    return true;
  }
  // TinyXML also takes an unquoted value, byte by byte up to a space, '/' or '>' (and stops
  // at a quote).
  const char* begin = p_;
  while (p_ < end_ && !is_space(*p_) && *p_ != '/' && *p_ != '>' && *p_ != '"' && *p_ != '\'')
    ++p_;
  if (value) value->assign(begin, p_);
  return true;
}

// At '<' before a name: the start tag up to just past its "/>" or ">".
TinyXmlReading::Tag TinyXmlReading::start_tag() {
  ++p_;
  while (p_ < end_ && is_name_char(*p_)) ++p_;
  for (int attributes = 0;; attributes++) {
    if (attributes > kXmlMaxAttributes) return Tag::kRefused;
    skip_spaces();
    if (p_ == end_) return Tag::kEmpty;  // TinyXML fails here; nothing follows anyway
    if (*p_ == '>') {
      ++p_;
      return Tag::kOpen;
    }
    if (*p_ == '/') {
      ++p_;  // anything but '>' stops TinyXML
      if (p_ < end_ && *p_ == '>') ++p_;
      return Tag::kEmpty;
    }
    if (!is_name_start(*p_)) return Tag::kEmpty;  // TinyXML stops here
    if (!attribute(nullptr)) return Tag::kRefused;
  }
}

// At "<?xml" in any case ("<?xml-stylesheet" too): TinyXML reads its pseudo-attributes
// version, encoding and standalone as attributes and steps over anything else up to a space
// or '>'. The document's first declaration decides how TinyXML reads the rest. False when a
// value runs past the end, or when the encoding that decides is not plain text.
bool TinyXmlReading::declaration(bool at_top) {
  std::string encoding;
  p_ += 5;
  while (p_ < end_ && *p_ != '>') {
    skip_spaces();
    const bool names_encoding = starts_nocase("encoding");
    if (names_encoding || starts_nocase("version") || starts_nocase("standalone")) {
      if (!attribute(names_encoding ? &encoding : nullptr)) return false;
    } else {
      while (p_ < end_ && *p_ != '>' && !is_space(*p_)) ++p_;
    }
  }
  if (p_ < end_) ++p_;
  if (!at_top || encoding_decided_) return true;
  if (encoding.find('&') != std::string::npos) return false;
  encoding_decided_ = true;
  utf8_ = encoding.empty() || strncasecmp(encoding.c_str(), "utf-8", 5) == 0 ||
          strncasecmp(encoding.c_str(), "utf8", 4) == 0;
  return true;
}

int TinyXmlReading::deepest() {
  int depth = 0;
  int deepest = 0;
  while (p_ < end_) {
    if (*p_ != '<') {
      if (!character_data('<')) return kRefused;
    } else if (starts("</")) {
      skip_past("</", ">");  // a wrong end tag stops TinyXML: the depth after it does not matter
      depth = std::max(depth - 1, 0);
    } else if (starts("<!--")) {
      skip_past("<!--", "-->");
    } else if (starts("<![CDATA[")) {
      skip_past("<![CDATA[", "]]>");
    } else if (starts_nocase("<?xml")) {
      if (!declaration(depth == 0)) return kRefused;
    } else if (end_ - p_ > 1 && is_name_start(p_[1])) {
      const Tag tag = start_tag();
      if (tag == Tag::kRefused) return kRefused;
      deepest = std::max(deepest, depth + 1);
      if (tag == Tag::kOpen) ++depth;
    } else {
      skip_past("<", ">");  // "<!DOCTYPE ...>", "<?pi ...>", "< b>": TinyXML's unknown node
    }
  }
  return deepest;
}

}  // namespace

bool xml_within_limits(const std::string& text, int depth_limit) {
  // TinyXML reads a text up to its first zero byte.
  const char* begin = text.data();
  const char* end = begin + std::min(text.find('\0'), text.size());
  const int deepest = TinyXmlReading(begin, end).deepest();
  return deepest != kRefused && deepest <= depth_limit;
}
