// xml_depth_test.cpp: the pre-scan never counts lower than TinyXML nests, bounds the
// attributes of an element, and lets ordinary files through whatever their size.
#include <gtest/gtest.h>
#include <sys/mman.h>  // a page that may not be read, after a text
#include <sys/wait.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstring>

#include "audio/audio.h"
#include "document_fixture.h"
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
    EXPECT_TRUE(xml_within_limits(text, std::max(depth, 1) + 8));
    if (depth > 0) {
      EXPECT_FALSE(xml_within_limits(text, depth - 1));
    }
  }
}

TEST(XmlNesting, DeepTextIsRefusedShallowTextAccepted) {
  std::string deep;
  for (int i = 0; i < 100; i++) deep += "<a>";
  EXPECT_FALSE(xml_within_limits(deep, 64));
  EXPECT_TRUE(xml_within_limits(deep, 100));
  EXPECT_TRUE(xml_within_limits("", 0));
  EXPECT_TRUE(xml_within_limits("no markup at all", 0));
}

}  // namespace

namespace {

TEST(XmlNesting, AValueThatTinyXmlReadsOnPastCannotHideDeepNesting) {
  // In UTF-8 a 4-byte lead byte makes TinyXML step over the closing quote, so the nesting
  // after it is real although a scan that skips quoted values would see none.
  std::string text = "<?xml version=\"1.0\"?><a x=\"\xF0\">.<c z=\"><a>";
  for (int i = 0; i < 20000; i++) text += "<a>";
  text += "\"";
  EXPECT_FALSE(xml_within_limits(text, kXmlMaxDepth));
}

TEST(XmlNesting, ABoardOfTenThousandChipsIsWithinTheLimit) {
  std::string text = "<ob><board tempo=\"0.4\"><set>";
  for (int i = 0; i < 10000; i++) text += "<c x=\"0.1\" y=\"0.2\" i=\"" + std::to_string(i) + "\" p=\"3\" />";
  text += "</set></board></ob>";
  EXPECT_TRUE(xml_within_limits(text, kXmlMaxDepth));
}

}  // namespace

namespace {

// TinyXML's depth of text, parsed as it stands (as the exchange parses a body) up to its
// first zero byte.
int tinyxml_depth(const std::string& text) {
  TiXmlDocument doc;
  doc.Parse(text.c_str());
  return parsed_depth(&doc);
}

// The text as the file readers hand it over: line ends as LoadFile leaves them, the text up to
// its first zero byte.
std::string with_file_line_ends(std::string text) {
  text = text.substr(0, text.find('\0'));
  std::string normal;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normal += text[i] == '\r' ? '\n' : text[i];
  }
  return normal;
}

// Texts where TinyXML reads past markup, or reads markup where other readers see a value.
TEST(XmlNesting, TinyXmlsOwnReadingsNeverHideNesting) {
  const std::string deep = "<b><b><b><b><b><b>";
  const std::string texts[] = {
      "<a>&#x" + deep + "x41;</a>",                     // a reference reaching over markup
      "<a>&#</b>" + deep + "#65;</a>",                  // ... over an end tag
      "<a x=\"&#x\"></a>" + deep + "x41;\"></a>",       // ... out of a value
      "<a><?xml foo=\"x>" + deep + "\"?></a>",          // a declaration ends at its first '>'
      "<a><?xml version=\"x>" + deep + "\"?></a>",      // ... but for its own pseudo-attributes
      "<a><!DOCTYPE x \">" + deep + "\"></a>",          // an unknown node ends at its first '>'
      "<a><!x '</a>'>" + deep + "</a>",
      "<a x=1 y=</a>" + deep + "</a>",                  // unquoted values
      "<?xml version=\"1.0\"?><a x=\"\xC3\">" + deep + "\"</a>",  // UTF-8 reads over a quote
      "<a/><?xml version=\"1.0\"?><b x=\"\xE0\">" + deep + "\"</b>",
      "<?xml version=\"1.0\" encoding=\"latin1\"?><a x=\"\xC3\">" + deep + "\"</a>",
      "<?xml version=\"1.0\" encoding=\"UTF-8x\"?><a x=\"\xC3\"></a>" + deep + "\"</a>",
      "\xEF\xBB\xBF<a x=\"\xC3\"></a>" + deep + "\"</a>",
      "<a \xEF\xBB\xBF>" + deep + "</a>",
      "<a>\r\n" + deep + "\r</a>",
      "<a><!-- </a> -->" + deep + "<![CDATA[</a></a>]]>" + deep + "</a>",
      "<a><!--><b x=\"-->" + deep + "\"/></a>",          // a comment's end is not in its start
      "<a><![CDATA[]]]><b x=\"]]>" + deep + "\"/></a>",
      "<?xml encoding=latin1 ?><a x=\"\xC3\">" + deep + "\"</a>",  // an unquoted encoding
      "<a></a></a></a>" + deep,                         // end tags beyond the root
      "<\x7f><\xC3\xA9>" + deep,
      std::string("<a>") + deep + '\0' + deep + deep,   // a zero byte ends the text
  };
  for (const std::string& raw : texts) {
    for (const std::string& text : {raw, with_file_line_ends(raw)}) {
      SCOPED_TRACE(text);
      const int depth = tinyxml_depth(text);
      ASSERT_GE(depth, 1);
      EXPECT_FALSE(xml_within_limits(text, depth - 1)) << "TinyXML nests " << depth;
    }
  }
}

// True when TinyXML parses text, placed so that its zero byte is the last byte before a page
// that may not be read, without touching that page. TinyXML is not built with the sanitizers,
// so the guard page is what sees a read beyond the text; the parse runs in a child process,
// which such a read ends.
bool parses_within(const std::string& text) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t pages = (text.size() + 1) / page + 2;
  char* base = static_cast<char*>(
      mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (base == MAP_FAILED) return false;
  char* guard = base + (pages - 1) * page;
  mprotect(guard, page, PROT_NONE);
  std::memcpy(guard - text.size() - 1, text.c_str(), text.size() + 1);
  const pid_t pid = fork();
  if (pid == 0) {
    TiXmlDocument doc;
    doc.Parse(guard - text.size() - 1);
    _exit(0);
  }
  int status = -1;
  const bool clean = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                     WEXITSTATUS(status) == 0;
  munmap(base, pages * page);
  return clean;
}

// A UTF-8 character cut short by the end of the text makes TinyXML step over the text's zero
// byte and read on beyond it: such a text is refused, however the declaration that makes the
// text UTF-8 is written (TinyXML takes "<?xml", its pseudo-attributes and "UTF-8" in any
// case). Read as bytes, the same text is whole, and accepted; TinyXML then reads no further.
TEST(XmlNesting, TextThatTinyXmlWouldReadPastTheEndOfIsRefused) {
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {"<?xml version=\"1.0\"?><a>\xC3", false},
      {"<?xml version=\"1.0\"?><a x=\"\xE2\x82", false},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3", false},
      {"<?XML version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3", false},
      {"<?XML version=\"1.0\" encoding=\"utf-8\"?><a>\xC3", false},
      {"<?Xml VERSION=\"1.0\" ENCODING=\"Utf8\"?><a x=\"\xF0\x9F\x8E", false},
      {"\xEF\xBB\xBF<a>\xC3", false},
      {"<?xml version=\"1.0\"?><a>\xC3\xA9", true},
      {"<?XML version=\"1.0\" encoding=\"latin1\"?><a>\xC3", true},
      {"<a>\xC3", true},  // no declaration: TinyXML reads bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const bool accepted = xml_within_limits(c.text, kXmlMaxDepth);
    EXPECT_EQ(accepted, c.accepted);
    if (accepted) {
      EXPECT_TRUE(parses_within(c.text)) << "TinyXML read past the end";
    }
  }
}

// Pieces that TinyXML reads in ways of its own, put together at random: the guard never
// allows a text that TinyXML nests deeper.
TEST(XmlNesting, RandomTextsNeverNestDeeperThanAllowed) {
  // Pieces of every kind, and pieces of the ordinary kind that the guard measures exactly.
  const std::vector<std::vector<std::string>> vocabularies = {
      {"<a>", "<b>", "</a>", "</b>", "<c/>", "<a x=\"", "<b y='", "\"", "'", ">", "/>", "=",
       " ", "\r", "\n", "text", "&#x", "&#", "x4;", "#6;", ";", "&amp;", "<!--", "-->",
       "<![CDATA[", "]]>", "<?xml version=\"1.0\"?>", "<?xml encoding=\"latin1\"?>", "<?xml ",
       "<!D ", "<?p ", "< ", "<", "/", "\xC3", "\xE2\x82", "\xF0", "\xEF\xBB\xBF", "\xA9", "z",
       std::string(1, '\0')},
      {"<a>", "<b>", "</a>", "</b>", "<c/>", "<a x=\"1\">", "<b y='>'>", "<c z=\"</a>\"/>",
       "<a x=2>", "<b x=3/>", "text", " ", "\r\n", "&#x41;", "&#65;", "&lt;", "<!-- <a> -->",
       "<![CDATA[<a></b>]]>", "<?xml version=\"1.0\"?>", "<!DOCTYPE a>", "<?p x?>", "\xC3\xA9",
       "\xE9", "<\xC3\xA9>", "</\xC3\xA9>", "<a\r\n>", "</a >", "<", ">"},
  };
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (const auto& pieces : vocabularies) {
    int checked = 0;
    int exact = 0;  // texts the guard measured exactly
    for (int round = 0; round < 30000; round++) {
      std::string text;
      const int n = 1 + next() % 40;
      for (int i = 0; i < n; i++) text += pieces[next() % pieces.size()];
      if (round % 2) text = with_file_line_ends(text);
      // A text refused at any depth (TinyXML would read past its end) is not parsed.
      if (!xml_within_limits(text, 1 << 30)) continue;
      const int depth = tinyxml_depth(text);
      if (depth == 0) continue;
      ASSERT_FALSE(xml_within_limits(text, depth - 1)) << "TinyXML nests " << depth << ": " << text;
      checked++;
      exact += xml_within_limits(text, depth);
    }
    EXPECT_GT(checked, 5000);
    EXPECT_GT(exact, checked / 4);
  }
}

// What the program writes is read exactly, however many chips it holds and whatever their
// sample names hold.
TEST(XmlNesting, BoardsAndPalettesAreMeasuredByTheirDepthNotTheirSize) {
  const std::string names[] = {"snare", "a&b<c>\"d'", "caf\xE9", "caf\xC3\xA9", "\x01tab"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TiXmlDocument doc;
    auto* ob = doc.LinkEndChild(new TiXmlElement("ob"));
    auto* set = ob->LinkEndChild(new TiXmlElement("board"))->LinkEndChild(new TiXmlElement("set"));
    for (int i = 0; i < 50000; i++) {
      auto* c = set->LinkEndChild(new TiXmlElement("c"))->ToElement();
      c->SetAttribute("i", i);
      c->SetAttribute("s", name);
    }
    TiXmlPrinter printer;
    doc.Accept(&printer);
    EXPECT_TRUE(xml_within_limits(printer.Str(), 4));
    EXPECT_FALSE(xml_within_limits(printer.Str(), 3));
  }
  std::string palette = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<pack><row>";
  for (int i = 0; i < 50000; i++) palette += "<c p=5 s=\"caf\xE9\"/>";
  palette += "</row></pack>";
  EXPECT_TRUE(xml_within_limits(palette, 3));
  EXPECT_FALSE(xml_within_limits(palette, 2));
}

TEST(XmlNesting, AHundredThousandNestedElementsAreRefused) {
  std::string text;
  for (int i = 0; i < 100000; i++) text += "<a>";
  for (int i = 0; i < 100000; i++) text += "</a>";
  EXPECT_FALSE(xml_within_limits(text, kXmlMaxDepth));
  std::string ladder;  // each element closed before the next opens: never deeper than one
  for (int i = 0; i < 100000; i++) ladder += "<a></a>";
  EXPECT_TRUE(xml_within_limits(ladder, 1));
}

}  // namespace

namespace {

// An element with n attributes named a0, a1, ...
std::string element_with_attributes(int n) {
  std::string text = "<ob><board><set><c";
  for (int i = 0; i < n; i++) text += " a" + std::to_string(i) + "=\"1\"";
  return text + " /></set></board></ob>";
}

TEST(XmlAttributes, AnElementMayCarryTheBoundButNotOneMore) {
  EXPECT_TRUE(xml_within_limits(element_with_attributes(kXmlMaxAttributes), kXmlMaxDepth));
  EXPECT_FALSE(xml_within_limits(element_with_attributes(kXmlMaxAttributes + 1), kXmlMaxDepth));
  EXPECT_FALSE(xml_within_limits(element_with_attributes(40000), kXmlMaxDepth));
  // Unquoted values and an element left open count alike.
  std::string open = "<c";
  for (int i = 0; i <= kXmlMaxAttributes; i++) open += " a" + std::to_string(i) + "=1";
  EXPECT_FALSE(xml_within_limits(open, kXmlMaxDepth));
}

TEST(XmlAttributes, TheBoundIsPerElement) {
  std::string many = "<ob><set>";
  for (int e = 0; e < 2000; e++) {
    many += "<c";
    for (int i = 0; i < kXmlMaxAttributes; i++) many += " a" + std::to_string(i) + "='1'";
    many += "/>";
  }
  EXPECT_TRUE(xml_within_limits(many + "</set></ob>", kXmlMaxDepth));
}

// Declarations, processing instructions and document types that files begin with: the
// guard measures what follows them, however long, and does not refuse it for its size.
TEST_F(DocumentTest, ASlotOfFiveThousandChipsLoadsWholeBehindAnOrdinaryProlog) {
  const std::string prologs[] = {
      "<!DOCTYPE ob SYSTEM \"ob.dtd\">\n",
      "<?xml-stylesheet type=\"text/xsl\" href=\"board.xsl\"?>\n",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<!DOCTYPE ob PUBLIC \"-//x//y\" 'ob.dtd'>\n",
      "<?xml version='1.0'?>\n<!-- saved by hand -->\n<?xml-stylesheet href='board.css'?>\n",
  };
  std::string chips;
  for (int i = 1; i <= 5000; i++)
    chips += "<c x=\"0.1\" y=\"0.2\" i=\"" + std::to_string(i) + "\" p=\"3\" />\n";
  for (const std::string& prolog : prologs) {
    SCOPED_TRACE(prolog);
    write_file("board.xml", prolog + "<ob><board tempo=\"0.5\"><set>\n" + chips + "</set></board></ob>\n");
    ASSERT_TRUE(load_board_file("board.xml"));
    EXPECT_EQ(mainCircle.chips.size(), 5000u);
    EXPECT_NE(chip_with_id(5000), nullptr);
  }
}

}  // namespace
