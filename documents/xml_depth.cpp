// xml_depth.cpp: a cheap pre-scan that bounds how deep TinyXML would nest the elements of a
// text, so that hostile input cannot exhaust the stack of its recursive parser (any thread).
#include <cctype>
#include <cstring>

#include "documents/documents.h"

namespace {

// TinyXML reads '<' followed by this as the start of an element, and anything else as a node
// that ends at the next '>'.
bool starts_name(char ch) {
  const auto byte = static_cast<unsigned char>(ch);
  return byte >= 127 || std::isalpha(byte) || ch == '_';
}

// Skips past the first `end` at or after i; npos when there is none.
size_t skip_past(const std::string& text, size_t i, const char* end) {
  const size_t at = text.find(end, i);
  return at == std::string::npos ? at : at + std::strlen(end);
}

// From just after a start tag's name, skips past the tag. Sets *closed for "/>". A quote
// opens a value only after "=", as in TinyXML; elsewhere it is an ordinary character.
size_t skip_tag(const std::string& text, size_t i, bool* closed) {
  char last = 0;  // the previous character that was not white space
  for (; i < text.size(); i++) {
    const char ch = text[i];
    if ((ch == '"' || ch == '\'') && last == '=') {
      i = text.find(ch, i + 1);
      if (i == std::string::npos) return i;
    } else if (ch == '>') {
      *closed = last == '/';
      return i + 1;
    }
    if (ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n') last = ch;
  }
  return std::string::npos;
}

}  // namespace

// NOTE: the count errs only upwards: anything that might open an element counts as one.
bool xml_nesting_within(const std::string& text, int limit) {
  int depth = 0;
  size_t i = 0;
  while ((i = text.find('<', i)) != std::string::npos) {
    if (text.compare(i, 4, "<!--") == 0) {
      i = skip_past(text, i + 4, "-->");
    } else if (text.compare(i, 9, "<![CDATA[") == 0) {
      i = skip_past(text, i + 9, "]]>");
    } else if (text.compare(i, 2, "</") == 0) {
      if (depth > 0) depth--;
      i = skip_past(text, i + 2, ">");
    } else if (i + 1 >= text.size() || !starts_name(text[i + 1])) {
      i = skip_past(text, i + 1, ">");
    } else {
      bool closed = false;
      if (++depth > limit) return false;
      i = skip_tag(text, i + 1, &closed);
      if (closed) depth--;
    }
  }
  return true;
}
