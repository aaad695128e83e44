// resources_test.cpp: checks the generated resource folder that $ORBILOOM_RESOURCES names:
// the atlas and its dictionary, the check boxes, the default palette and its samples, the
// font and the options byte.
#include <gtest/gtest.h>
#include <lodepng.h>
#include <tinyxml.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

struct Rect {
  // Edges are fractions of the atlas's width and height, from 0 to 1.
  double left, top, right, bottom;
};

struct Image {
  unsigned width = 0, height = 0;
  std::vector<unsigned char> rgba;
  // Pixels are four bytes, RGBA, row after row; in a 256-pixel-wide image, (2, 1) is alpha byte
  // (256 + 2) * 4 + 3 = 1035.
  unsigned alpha(unsigned x, unsigned y) const { return rgba[(y * width + x) * 4 + 3]; }
};

const char* const kRequiredSprites[] = {
    "circle1", "circle2", "circle3", "esc", "save", "load", "reset", "dupe", "grid", "settings", "drag",
    "nogrid", "downarrow", "a", "as", "b", "c", "cs", "d", "ds", "e", "f", "fs", "g", "gs"};

std::string resource(const std::string& name) {
  const char* folder = std::getenv("ORBILOOM_RESOURCES");
  // Without the variable, the folder is "resources" relative to the working directory.
  return std::string(folder ? folder : "resources") + "/" + name;
}

long file_size(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // Opening at the end makes tellg the file's size; a file that cannot be opened gives -1.
  return in ? static_cast<long>(in.tellg()) : -1;
}

Image decode(const std::string& name) {
  Image image;
  unsigned error = lodepng::decode(image.rgba, image.width, image.height, resource(name));
  // On a decode failure the image keeps width 0, which the tests' ASSERT_GT on the width then
  // catches.
  EXPECT_EQ(error, 0u) << name << ": " << lodepng_error_text(error);
  return image;
}

// The rectangles of atlas "interface-1.png", read as the program reads the dictionary.
std::map<std::string, Rect> atlas_rects() {
  std::map<std::string, Rect> rects;
  TiXmlDocument doc(resource("atlasDictionary.xml"));
  // A missing or unparsable dictionary gives an empty map.
  if (!doc.LoadFile() || !doc.RootElement()) return rects;
  for (TiXmlElement* atlas = doc.RootElement()->FirstChildElement("atlas"); atlas;
       atlas = atlas->NextSiblingElement("atlas")) {
    const char* file = atlas->Attribute("filename");
    // Only the atlas with this filename is read; entries of any other atlas are skipped.
    if (!file || std::string(file) != "interface-1.png") continue;
    for (TiXmlElement* e = atlas->FirstChildElement("image"); e; e = e->NextSiblingElement("image")) {
      Rect r{};
      const char* name = e->Attribute("name");
      // An image lacking a name or any of the four edges is dropped, and a repeated name keeps the
      // last one.
      if (name && e->QueryDoubleAttribute("left", &r.left) == TIXML_SUCCESS &&
          e->QueryDoubleAttribute("top", &r.top) == TIXML_SUCCESS &&
          e->QueryDoubleAttribute("right", &r.right) == TIXML_SUCCESS &&
          e->QueryDoubleAttribute("bottom", &r.bottom) == TIXML_SUCCESS)
        rects[name] = r;
    }
  }
  return rects;
}

// A rectangle's width in atlas pixels, rounded the way the program rounds sub-images.
int pixel_width(const Rect& r, unsigned imageWidth) {
  // The float product is truncated after adding 0.5, so 0.0625 of 256 gives 16.0 + 0.5, hence 16,
  // and 0.066 of 256 gives about 16.9 + 0.5, hence 17.
  return static_cast<int>(static_cast<float>(r.right - r.left) * static_cast<float>(imageWidth) + 0.5);
}

int pixel_height(const Rect& r, unsigned imageHeight) {
  return static_cast<int>(static_cast<float>(r.bottom - r.top) * static_cast<float>(imageHeight) + 0.5);
}

// Every "c" entry of the default palette, row by row.
std::vector<std::vector<TiXmlElement*>> palette_rows(TiXmlDocument& doc) {
  std::vector<std::vector<TiXmlElement*>> rows;
  TiXmlNode* pack = doc.FirstChild("pack");
  // The palette's root element must be "pack", or no rows are returned.
  if (!pack || !pack->ToElement()) return rows;
  for (TiXmlElement* row = pack->FirstChildElement("row"); row; row = row->NextSiblingElement("row")) {
    // A row with no "c" entries still adds an empty row, which the palette test rejects.
    rows.emplace_back();
    for (TiXmlElement* c = row->FirstChildElement("c"); c; c = c->NextSiblingElement("c")) rows.back().push_back(c);
  }
  return rows;
}

TEST(AtlasDictionary, HoldsEverySpriteTheProgramAsksFor) {
  std::map<std::string, Rect> rects = atlas_rects();
  for (const char* name : kRequiredSprites) {
    ASSERT_TRUE(rects.count(name)) << name;
    const Rect& r = rects[name];
    EXPECT_GE(r.left, 0.0) << name;
    EXPECT_LT(r.left, r.right) << name;
    EXPECT_LE(r.right, 1.0) << name;
    EXPECT_GE(r.top, 0.0) << name;
    EXPECT_LT(r.top, r.bottom) << name;
    EXPECT_LE(r.bottom, 1.0) << name;
  }
}

// Sprites are drawn with linear minification, so neighbours must not touch.
TEST(AtlasDictionary, RectanglesKeepAtLeastOnePixelApart) {
  Image atlas = decode("interface-1.png");
  ASSERT_GT(atlas.width, 0u);
  std::map<std::string, Rect> rects = atlas_rects();
  // One pixel in atlas fractions, for example 1/256 = 0.00390625; the 1e-9 slack allows for
  // rounding in the stored values.
  const double gap = 1.0 / atlas.width;
  for (auto a = rects.begin(); a != rects.end(); ++a)
    for (auto b = std::next(a); b != rects.end(); ++b) {
      const Rect &p = a->second, &q = b->second;
      bool apart = p.right + gap <= q.left + 1e-9 || q.right + gap <= p.left + 1e-9 ||
                   p.bottom + gap <= q.top + 1e-9 || q.bottom + gap <= p.top + 1e-9;
      EXPECT_TRUE(apart) << a->first << " and " << b->first;
    }
}

TEST(AtlasImage, IsSquareAndEverySpriteHasOpaquePixels) {
  Image atlas = decode("interface-1.png");
  ASSERT_GT(atlas.width, 0u);
  EXPECT_EQ(atlas.width, atlas.height);
  for (const auto& [name, r] : atlas_rects()) {
    bool opaque = false;
    // Pixel bounds truncate the fractional edges: a top of 0.5 in a 256-pixel atlas starts at row
    // 128, and the right and bottom edges are excluded.
    for (unsigned y = unsigned(r.top * atlas.height); y < unsigned(r.bottom * atlas.height); ++y)
      for (unsigned x = unsigned(r.left * atlas.width); x < unsigned(r.right * atlas.width); ++x)
        opaque = opaque || atlas.alpha(x, y) == 255;
    EXPECT_TRUE(opaque) << name;
  }
}

// Anything drawn outside the listed rectangles would bleed into a neighbour when filtered.
TEST(AtlasImage, IsTransparentOutsideTheRectangles) {
  Image atlas = decode("interface-1.png");
  ASSERT_GT(atlas.width, 0u);
  // Marks every pixel covered by some rectangle, with the same truncated bounds as the opacity
  // test.
  std::vector<bool> inside(atlas.width * atlas.height, false);
  for (const auto& [name, r] : atlas_rects())
    for (unsigned y = unsigned(r.top * atlas.height); y < unsigned(r.bottom * atlas.height); ++y)
      for (unsigned x = unsigned(r.left * atlas.width); x < unsigned(r.right * atlas.width); ++x)
        inside[y * atlas.width + x] = true;
  int stray = 0;
  for (unsigned y = 0; y < atlas.height; ++y)
    for (unsigned x = 0; x < atlas.width; ++x)
      if (!inside[y * atlas.width + x] && atlas.alpha(x, y) != 0) ++stray;
  EXPECT_EQ(stray, 0);
}

// Chips and bar buttons assume 16-pixel sprites; only a sample icon may be 17 (oversize).
TEST(AtlasImage, ProgramSpritesAreSixteenPixelsSquare) {
  Image atlas = decode("interface-1.png");
  std::map<std::string, Rect> rects = atlas_rects();
  for (const char* name : kRequiredSprites) {
    ASSERT_TRUE(rects.count(name)) << name;
    // Sizes use the same rounding as the program, not the truncation of the pixel walks.
    EXPECT_EQ(pixel_width(rects[name], atlas.width), 16) << name;
    EXPECT_EQ(pixel_height(rects[name], atlas.height), 16) << name;
  }
}

TEST(Palette, HasStepRowsAndASampleRowWhoseNamesResolve) {
  TiXmlDocument doc(resource("samples.xml"));
  ASSERT_TRUE(doc.LoadFile()) << doc.ErrorDesc();
  std::vector<std::vector<TiXmlElement*>> rows = palette_rows(doc);
  // At least one row of steps and one row of samples are expected.
  ASSERT_GE(rows.size(), 2u);
  std::map<std::string, Rect> rects = atlas_rects();
  int stepped = 0, sampled = 0;
  for (const auto& row : rows) {
    EXPECT_FALSE(row.empty());
    for (TiXmlElement* c : row) {
      int value = 0;
      // Entries with a "t" count as steps and those with an "s" as samples; one entry may count as
      // both.
      if (c->QueryIntAttribute("t", &value) == TIXML_SUCCESS) ++stepped;
      const char* s = c->Attribute("s");
      if (!s) continue;
      ++sampled;
      long size = file_size(resource(std::string(s) + ".raw"));
      EXPECT_GT(size, 0) << s;
      // An even size fits whole 16-bit samples.
      EXPECT_EQ(size % 2, 0) << s;
      const char* icon = c->Attribute("i");
      // A sample entry with no icon stops the test here.
      ASSERT_NE(icon, nullptr) << s;
      EXPECT_TRUE(rects.count(icon)) << icon;
    }
  }
  EXPECT_GT(stepped, 0);
  EXPECT_GT(sampled, 0);
}

TEST(Palette, SomeSampleIconIsSeventeenPixelsWide) {
  Image atlas = decode("interface-1.png");
  std::map<std::string, Rect> rects = atlas_rects();
  TiXmlDocument doc(resource("samples.xml"));
  ASSERT_TRUE(doc.LoadFile());
  bool oversize = false;
  for (const auto& row : palette_rows(doc))
    for (TiXmlElement* c : row) {
      const char* icon = c->Attribute("i");
      // Only sample entries with a known icon can supply the 17-pixel one.
      if (c->Attribute("s") && icon && rects.count(icon))
        oversize = oversize || pixel_width(rects[icon], atlas.width) == 17;
    }
  EXPECT_TRUE(oversize);
}

// A silent or clipped sample would pass the size checks; the synthesised ones peak near 0.7.
TEST(Samples, PeakWellBelowFullScaleButAudible) {
  TiXmlDocument doc(resource("samples.xml"));
  ASSERT_TRUE(doc.LoadFile());
  for (const auto& row : palette_rows(doc))
    for (TiXmlElement* c : row) {
      const char* s = c->Attribute("s");
      if (!s) continue;
      std::ifstream in(resource(std::string(s) + ".raw"), std::ios::binary);
      std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      int peak = 0;
      // A trailing odd byte is skipped.
      for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Two bytes form a little-endian signed 16-bit value: 0x10 then 0x27 gives 0x2710, that is
        // 10000; the bounds below are about 0.49 and 0.79 of full scale.
        int v = static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8);
        peak = std::max(peak, std::abs(v));
      }
      EXPECT_GT(peak, 16000) << s;
      EXPECT_LT(peak, 26000) << s;
    }
}

TEST(CheckBoxes, DecodeAndDiffer) {
  Image checked = decode("checked.png"), unchecked = decode("unchecked.png");
  EXPECT_GT(checked.width, 0u);
  EXPECT_EQ(checked.width, unchecked.width);
  EXPECT_EQ(checked.height, unchecked.height);
  // The whole pixel buffers are compared, so a single differing byte is enough.
  EXPECT_NE(checked.rgba, unchecked.rgba);
}

// The program flips and writes back the byte in this very folder, so only its size is fixed.
TEST(OptionsByte, IsOneByte) {
  EXPECT_EQ(file_size(resource("controls.obj")), 1);
}

TEST(Font, IsATrueTypeFile) {
  std::ifstream in(resource("DroidSans.ttf"), std::ios::binary);
  unsigned char magic[4] = {};
  in.read(reinterpret_cast<char*>(magic), 4);
  // A file shorter than four bytes fails this read.
  ASSERT_TRUE(in);
  // These four bytes are the TrueType version number that opens such a font.
  EXPECT_EQ(std::vector<unsigned char>(magic, magic + 4), (std::vector<unsigned char>{0, 1, 0, 0}));
}

}  // namespace
