// xml_depth.cpp: bounds how deep TinyXML could nest the elements of a text before it is
// parsed, so that hostile input cannot exhaust the stack of its recursive parser (any thread).
#include "documents/documents.h"

// NOTE: a bound, not a parse: every "<" that is not the start of an end tag might open an
// element, and no element nests deeper than the number of those. Anything cleverer (skipping
// quoted values, comments, CDATA) can be led astray by input that TinyXML reads differently,
// such as a multi-byte UTF-8 lead byte inside a value.
bool xml_nesting_within(const std::string& text, int limit) {
  int openings = 0;
  for (size_t i = text.find('<'); i != std::string::npos; i = text.find('<', i + 1)) {
    if (i + 1 < text.size() && text[i + 1] == '/') continue;
    if (++openings > limit) return false;
  }
  return true;
}
