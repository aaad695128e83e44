// xml_depth_test.cpp: the nesting pre-scan never counts lower than TinyXML nests.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "documents/documents.h"

namespace {

// TinyXML's own depth of the deepest element of a parsed node.
int parsed_depth(const TiXmlNode* node) {
  int deepest = 0;
  for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling())
    if (c->ToElement()) deepest = std::max(deepest, 1 + parsed_depth(c));
  return deepest;
}

TEST(XmlNesting, NeverBelowWhatTinyXmlBuilds) {
  const char* texts[] = {
      "<ob><board tempo=\"0.4\"><set><c x=\"1\" y=\"2\" i=\"3\" p=\"4\" /></set></board></ob>",
      "<a><b/><b /><b x='/>'/><c><d>text /> more</d></c></a>",
      "<a x=\"<b><c>\"><d/></a>",
      "<a><!-- <b><c><d> --><![CDATA[<b><c>]]><e><f/></e></a>",
      "<?xml version=\"1.0\"?><!DOCTYPE ob><a><?pi x?><b><c/></b></a>",
      "<a x=b\"c><d><e><f>",
      "<a>< b><c><d></d></c></a>",
      "<1 x=\"> <a><b><c>\"",
      "<a><b></a><c><d><e>",
      "<a/ ><b><c>",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TiXmlDocument doc;
    doc.Parse(text);
    const int depth = parsed_depth(&doc);
    EXPECT_TRUE(xml_nesting_within(text, std::max(depth, 1) + 8));
    if (depth > 0) {
      EXPECT_FALSE(xml_nesting_within(text, depth - 1));
    }
  }
}

TEST(XmlNesting, DeepTextIsRefusedShallowTextAccepted) {
  std::string deep;
  for (int i = 0; i < 100; i++) deep += "<a>";
  EXPECT_FALSE(xml_nesting_within(deep, 64));
  EXPECT_TRUE(xml_nesting_within(deep, 100));
  EXPECT_TRUE(xml_nesting_within("", 0));
  EXPECT_TRUE(xml_nesting_within("no markup at all", 0));
}

}  // namespace

namespace {

TEST(XmlNesting, AValueThatTinyXmlReadsOnPastCannotHideDeepNesting) {
  // In UTF-8 a 4-byte lead byte makes TinyXML step over the closing quote, so the nesting
  // after it is real although a scan that skips quoted values would see none.
  std::string text = "<?xml version=\"1.0\"?><a x=\"\xF0\">.<c z=\"><a>";
  for (int i = 0; i < 20000; i++) text += "<a>";
  text += "\"";
  EXPECT_FALSE(xml_nesting_within(text, kXmlMaxDepth));
}

TEST(XmlNesting, ABoardOfTenThousandChipsIsWithinTheLimit) {
  std::string text = "<ob><board tempo=\"0.4\"><set>";
  for (int i = 0; i < 10000; i++) text += "<c x=\"0.1\" y=\"0.2\" i=\"" + std::to_string(i) + "\" p=\"3\" />";
  text += "</set></board></ob>";
  EXPECT_TRUE(xml_nesting_within(text, kXmlMaxDepth));
}

}  // namespace
