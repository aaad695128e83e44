// prepare_test.cpp: the scene preparation at 320 x 480: sizes, cache, clear colour, and the
// sprite tables taken from the atlas "interface-1.png", again after a second preparation.
#include <gtest/gtest.h>

#include "graphics/gl_window.h"
#include "graphics/graphics.h"
#include "graphics/support.h"
#include "scene/scene.h"
#include "shell/shell.h"

namespace {

const std::vector<std::string> kSpriteNames = {
    "circle1", "circle2", "circle3", "esc", "save", "load", "reset", "dupe", "grid", "settings",
    "drag", "nogrid", "downarrow", "a", "as", "b", "c", "cs", "d", "ds", "e", "f", "fs", "g", "gs"};

// Each sprite gets its own rectangle so that a mix-up of names shows.
void write_dictionary(const std::string& atlasFile) {
  std::string xml = "<atlases><atlas filename=\"" + atlasFile + "\">";
  for (size_t i = 0; i < kSpriteNames.size(); ++i) {
    const std::string left = std::to_string(i / 32.0);
    const std::string right = std::to_string((i + 1) / 32.0);
    xml += "<image name=\"" + kSpriteNames[i] + "\" left=\"" + left + "\" right=\"" + right +
           "\" top=\"0\" bottom=\"0.5\"/>";
  }
  write_text_file(fixture_path("atlasDictionary.xml"), xml + "</atlas></atlases>");
}

class Prepare : public ::testing::Test {
 protected:
  void SetUp() override {
    open_gl_window();
    install_font();
    write_png(fixture_path("interface-1.png"), 64, 64, std::vector<uint32_t>(64 * 64, 0xFFFFFFFFu));
    write_dictionary("interface-1.png");
  }
  void TearDown() override { keep_reachable(atlas_root); }

  static subtexture_slice* const* table_entry(size_t i) {
    if (i < 3) return &fcircle[i];
    if (i < 10) return &finter[i - 3];
    if (i == 10) return &falter[4];
    if (i == 11) return &falter[5];
    if (i == 12) return &farrow;
    return &fletter[i - 13];
  }

  static void expect_tables_from_current_atlas() {
    texture_atlas* atlas = atlas_root.at("interface-1.png");
    EXPECT_EQ(interface_atlas, atlas->texture);
    for (size_t i = 0; i < kSpriteNames.size(); ++i)
      EXPECT_EQ(*table_entry(i), atlas->images.at(kSpriteNames[i])) << kSpriteNames[i];
    for (int i = 0; i < 13; ++i) {
      if (i != 4 && i != 5) {
        EXPECT_EQ(falter[i], nullptr) << i;
      }
    }
  }
};

TEST_F(Prepare, SizesCacheClearColourAndSprites) {
  ASSERT_EQ(surfacew, 320);
  ASSERT_EQ(surfaceh, 480);
  glcsIs[0] = 1;
  gleIs[0] = 0;
  display_init(false);
  EXPECT_EQ(glPixel, 0.004166666666666667);
  EXPECT_EQ(chipSize, 0.06663333333333334);
  EXPECT_EQ(chipSizePlus, 0.06871666666666668);
  for (uint8_t b : glcsIs) EXPECT_EQ(b, kGlUnset);
  for (uint8_t b : gleIs) EXPECT_EQ(b, kGlUnset);
  GLfloat clear[4];
  glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
  EXPECT_EQ(clear[0], 0);
  EXPECT_EQ(clear[3], 1);
  ASSERT_NE(uiFont, nullptr);
  EXPECT_EQ(uiFont->FaceSize(), 16u);
  expect_tables_from_current_atlas();
}

// The first atlas goes with its image and texture; its rectangles, which sprites held
// elsewhere point at, become the new atlas's, with the new atlas's texture.
TEST_F(Prepare, ASecondPreparationKeepsEveryRectangleInTheNewAtlas) {
  display_init(false);
  std::vector<subtexture_slice*> first;
  for (size_t i = 0; i < kSpriteNames.size(); ++i) first.push_back(*table_entry(i));
  const texture_slice* firstImage = interface_atlas;
  const unsigned int firstName = firstImage->texture;
  const size_t registered = texture_slice::reconstruct_registry.size();
  display_init(false);
  EXPECT_EQ(chipSize, 0.06663333333333334);
  EXPECT_EQ(chipSizePlus, 0.06871666666666668);
  EXPECT_NE(interface_atlas->texture, firstName);
  EXPECT_EQ(texture_slice::reconstruct_registry.size(), registered);
  EXPECT_EQ(texture_slice::reconstruct_registry.count(const_cast<texture_slice*>(firstImage)), 0u);
  EXPECT_FALSE(glIsTexture(firstName));
  for (size_t i = 0; i < kSpriteNames.size(); ++i) {
    EXPECT_EQ(*table_entry(i), first[i]) << kSpriteNames[i];
    EXPECT_EQ(first[i]->left, i / 32.0f) << kSpriteNames[i];
    EXPECT_EQ(first[i]->texture, interface_atlas->texture) << kSpriteNames[i];
  }
  expect_tables_from_current_atlas();
}

// A dictionary changed between two preparations: a kept rectangle takes its new place, and one
// the new dictionary no longer names stays usable as it was, out of every table.
TEST_F(Prepare, RectanglesFollowAChangedDictionaryAndDroppedOnesStayUsable) {
  display_init(false);
  subtexture_slice* moved = fcircle[0];
  subtexture_slice* dropped = fletter[11];  // "gs", the last name
  write_text_file(fixture_path("atlasDictionary.xml"),
                  "<atlases><atlas filename=\"interface-1.png\">"
                  "<image name=\"circle1\" left=\"0.5\" right=\"0.75\" top=\"0.25\" bottom=\"1\"/>"
                  "</atlas></atlases>");
  display_init(false);
  EXPECT_EQ(fcircle[0], moved);
  EXPECT_EQ(moved->left, 0.5f);
  EXPECT_EQ(moved->right, 0.75f);
  EXPECT_EQ(moved->top, 0.25f);
  EXPECT_EQ(moved->bottom, 1.0f);
  EXPECT_EQ(moved->pixelWidth, 16);
  EXPECT_EQ(moved->pixelHeight, 48);
  EXPECT_EQ(fletter[11], nullptr);
  EXPECT_EQ(dropped->left, 24 / 32.0f);  // still readable: never freed
}

TEST_F(Prepare, LargeWindowsKeepThePreviousChipSizes) {
  chipSize = 0.5;
  chipSizePlus = 0.25;
  surfaceh = 600;
  display_init(false);
  surfaceh = 480;
  EXPECT_EQ(glPixel, 2.0 / 600);
  EXPECT_EQ(chipSize, 0.5);
  EXPECT_EQ(chipSizePlus, 0.25);
}

TEST_F(Prepare, MissingAtlasOrSpritesLeaveTheTablesEmpty) {
  write_dictionary("other.png");
  write_png(fixture_path("other.png"), 2, 2, std::vector<uint32_t>(4, 0xFFFFFFFFu));
  display_init(false);
  EXPECT_EQ(interface_atlas, nullptr);
  for (size_t i = 0; i < kSpriteNames.size(); ++i) EXPECT_EQ(*table_entry(i), nullptr);
  EXPECT_EQ(atlas_root.count("interface-1.png"), 0u);  // the lookup adds no entry
}

}  // namespace
