// xml_shared.cpp: what the program and the board server do alike with board documents: read
// numbers out of attributes (so both keep the same chips), find an element, and print the
// compact form that travels between them (any thread).
#include <tinyxml.h>

#include <climits>
#include <cmath>
#include <cstdlib>

#include "documents/documents.h"

// strtol reads what sscanf's "%ld" reads, but defines what a number too long for a long gives.
bool xml_long(const TiXmlElement* e, const char* name, long* out) {
  const char* text = e->Attribute(name);
  if (!text) return false;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text) return false;
  *out = v;
  return true;
}

bool xml_int(const TiXmlElement* e, const char* name, int* out) {
  long v;
  if (!xml_long(e, name, &v) || v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

bool xml_finite(const TiXmlElement* e, const char* name, double* out) {
  double v;
  if (e->QueryDoubleAttribute(name, &v) != TIXML_SUCCESS || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool xml_coordinate(const TiXmlElement* e, const char* name, double* out) {
  return xml_finite(e, name, out) && std::fabs(*out) <= kMaxCoordinate;
}

TiXmlElement* xml_child(TiXmlNode* parent, const char* name) {
  TiXmlNode* node = parent->FirstChild(name);
  return node ? node->ToElement() : nullptr;
}

std::string xml_compact(const TiXmlDocument& doc) {
  TiXmlPrinter printer;
  printer.SetStreamPrinting();
  doc.Accept(&printer);
  return printer.Str();
}
