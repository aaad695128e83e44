// atlas_test.cpp: the atlas dictionary rules, one small dictionary per case.
#include <gtest/gtest.h>

#include <SDL.h>

#include "graphics/gl_window.h"
#include "graphics/graphics.h"
#include "graphics/support.h"

namespace {

// One expected lookup in a loaded dictionary: the atlas file and image name, whether that image
// must be found, and, only when it must, the four coordinates it must carry; lookups that must
// miss leave the coordinates at zero and they are never compared.
struct rect {
  std::string atlas, image;
  bool present;
  float left = 0, top = 0, right = 0, bottom = 0;
};

// One dictionary file and its expected outcome: atlases is the number of entries atlas_load
// returns, uploads is how much the upload registry grows during that one load, and lookups are
// checked one by one after it.
struct dictionary_case {
  const char* what;
  std::string xml;
  size_t atlases;
  size_t uploads;  // images entered in the registry
  std::vector<rect> lookups;
};

// The images text goes in verbatim, so a case can put comments, text or other elements inside the
// atlas, or leave it empty.
std::string atlas(const std::string& file, const std::string& images) {
  return "<atlas filename=\"" + file + "\">" + images + "</atlas>";
}

std::string image(const std::string& attributes) { return "<image " + attributes + "/>"; }

// The attributes are not in left, top, right, bottom order, yet the expected rectangle is left 0,
// top 0.25, right 0.125, bottom 0.5, so each value must be taken by its attribute name.
const std::string kRect = R"(bottom="0.5" top="0.25" left="0" right="0.125")";

class Atlas : public ::testing::Test {
 protected:
  // The fixtures are rewritten before every test; the window itself opens only once per process.
  void SetUp() override {
    open_gl_window();
    // two.png is a distinct 4 x 4 image, so an image can be told apart by the atlas it was looked
    // up in.
    write_png(fixture_path("one.png"), 2, 2, std::vector<uint32_t>(4, 0xFF0000FFu));
    write_png(fixture_path("two.png"), 4, 4, std::vector<uint32_t>(16, 0x00FF00FFu));
  }
};

TEST_F(Atlas, DictionaryRules) {
  const dictionary_case cases[] = {
      {"root of any name", "<anything>" + atlas("one.png", image("name=\"r\" " + kRect)) + "</anything>",
       1, 1, {{"one.png", "r", true, 0, 0.25f, 0.125f, 0.5f}}},
      {"only direct children are read",
       "<d>" + image("name=\"loose\" " + kRect) + "<group>" + atlas("two.png", image("name=\"deep\" " + kRect)) +
           "</group>" + atlas("one.png", "<x>" + image("name=\"nested\" " + kRect) + "</x>") + "</d>",
       1, 1, {{"one.png", "loose", false}, {"one.png", "nested", false}, {"two.png", "deep", false}}},
      {"numbers read as sscanf does",
       "<d>" + atlas("one.png", image(R"(name="abc" bottom="1" top="abc" left="0" right="1")") +
                                    image(R"(name="px" bottom=" 0.75" top="0.5e0" left="0.5px" right="+1")") +
                                    image(R"(name="inf" bottom="inf" top="0" left="0" right="1")")) + "</d>",
       1, 1, {{"one.png", "abc", false}, {"one.png", "px", true, 0.5f, 0.5f, 1, 0.75f}, {"one.png", "inf", false}}},
      {"missing name or coordinate",
       "<d>" + atlas("one.png", image(kRect) + image(R"(name="nob" top="0" left="0" right="1")")) + "</d>",
       1, 1, {{"one.png", "", false}, {"one.png", "nob", false}}},
      {"later duplicates win",
       "<d>" + atlas("one.png", image(R"(name="d" bottom="1" top="0" left="0" right="1")")) +
           atlas("one.png", image("name=\"d\" " + kRect) + image(R"(name="d" bottom="1" top="0" left="0.5" right="1")")) +
           "</d>",
       1, 2, {{"one.png", "d", true, 0.5f, 0, 1, 1}}},
      {"atlas without filename is skipped with its images",
       "<d><atlas>" + image("name=\"lost\" " + kRect) + "</atlas>" + atlas("two.png", image("name=\"kept\" " + kRect)) +
           "</d>",
       1, 1, {{"two.png", "kept", true, 0, 0.25f, 0.125f, 0.5f}}},
      {"comments, text and other elements are ignored",
       "<d><!-- c -->text<other/>" + atlas("one.png", "<!-- c -->words" + image("name=\"r\" " + kRect)) +
           atlas("two.png", "") + "</d>",
       2, 2, {{"one.png", "r", true, 0, 0.25f, 0.125f, 0.5f}}},
      {"root without atlases", "<d/>", 0, 0, {}},
  };
  // n gives each case its own file name, dictionary0.xml, dictionary1.xml and so on, so no case
  // reads a file left by another.
  int n = 0;
  for (const dictionary_case& c : cases) {
    const std::string name = "dictionary" + std::to_string(n++) + ".xml";
    write_text_file(fixture_path(name), c.xml);
    // The registry keeps entries from earlier cases and tests, so only the growth during this load
    // is compared. In the duplicates case, one.png named twice grows it by 2 while the result
    // holds 1 atlas.
    const size_t registered = texture_slice::reconstruct_registry.size();
    const auto result = atlas_load(name);
    keep_reachable(result);
    EXPECT_EQ(result.size(), c.atlases) << c.what;
    EXPECT_EQ(texture_slice::reconstruct_registry.size() - registered, c.uploads) << c.what;
    for (const rect& r : c.lookups) {
      auto a = result.find(r.atlas);
      const subtexture_slice* found = nullptr;
      // count is checked before at, so a missing name leaves found null instead of throwing; a
      // missing atlas leaves it null too.
      if (a != result.end() && a->second->images.count(r.image)) found = a->second->images.at(r.image);
      // ASSERT stops the test at the first wrong presence, because the checks below dereference
      // found.
      ASSERT_EQ(found != nullptr, r.present) << c.what << ": " << r.image;
      if (!found) continue;
      EXPECT_EQ(found->left, r.left) << c.what;
      EXPECT_EQ(found->top, r.top) << c.what;
      EXPECT_EQ(found->right, r.right) << c.what;
      EXPECT_EQ(found->bottom, r.bottom) << c.what;
      // Every image of an atlas must point at the GL name of that atlas's own texture, and that
      // texture must already be uploaded.
      EXPECT_EQ(found->texture, a->second->texture->texture) << c.what;
      EXPECT_TRUE(a->second->texture->constructed) << c.what;
    }
  }
}

// The fatal error screen: shown, then a key press (queued beforehand) ends the process.
void load_with_key_queued(const std::string& name) {
  // Window, font and text are set up first so the fatal screen can draw, and the key press is
  // queued before the load so the screen's wait ends at once with status 1.
  open_gl_window();
  install_font();
  text_init();
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  SDL_PushEvent(&key);
  atlas_load(name);
}

TEST_F(Atlas, UnusableDictionaryShowsTheFatalScreen) {
  // The threadsafe style runs each death test in a freshly started process, so the window and font
  // set up by load_with_key_queued begin from nothing.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  write_text_file(fixture_path("comment.xml"), "<!-- only a comment -->");
  write_text_file(fixture_path("broken.xml"), "<d><atlas filename=\"one.png\">");
  // This dictionary parses and names a file that exists but is not a PNG, so the failure comes
  // from decoding, and standard error must name that path.
  write_text_file(fixture_path("badimage.xml"), "<d>" + atlas("notapng.txt", "") + "</d>");
  write_text_file(fixture_path("notapng.txt"), "hello");
  // An empty pattern matches any output: for these three files only the status is checked.
  for (const char* name : {"comment.xml", "broken.xml", "absent.xml"})
    EXPECT_EXIT(load_with_key_queued(name), ::testing::ExitedWithCode(1), "") << name;
  EXPECT_EXIT(load_with_key_queued("badimage.xml"), ::testing::ExitedWithCode(1),
              "Couldn't decode file: " + fixture_path("notapng.txt"));
}

}  // namespace
