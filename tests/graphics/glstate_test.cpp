// glstate_test.cpp: the enable-state cache, counted in the GL calls it actually makes.
#include <gtest/gtest.h>

#include "graphics/graphics.h"
#include "graphics/recording_gl.h"

namespace {

using calls = std::vector<std::string>;

// The expected calls, spelled as the recording GL writes them; tests compare whole lists, so order
// matters as well as content.
const std::string kTexOn = "glEnable(GL_TEXTURE_2D)";
const std::string kTexOff = "glDisable(GL_TEXTURE_2D)";
const std::string kCoordsOn = "glEnableClientState(GL_TEXTURE_COORD_ARRAY)";
const std::string kCoordsOff = "glDisableClientState(GL_TEXTURE_COORD_ARRAY)";
const std::string kColourOn = "glEnableClientState(GL_COLOR_ARRAY)";
const std::string kColourOff = "glDisableClientState(GL_COLOR_ARRAY)";

class GlState : public ::testing::Test {
 protected:
  void SetUp() override {
    rinseGl();  // the program's starting state: every byte unset
    // Clears the recorded calls and draws, so each test sees only the GL calls it made itself.
    gl_reset();
  }
};

TEST_F(GlState, FromUnsetEveryRequestReachesGlInFixedOrder) {
  // From unset, all three requests reach GL in this order: texture, texture-coordinate array,
  // colour array. The third argument is not what decides the colour array.
  States(false, false, false);
  EXPECT_EQ(gl_calls, (calls{kTexOff, kCoordsOff, kColourOff}));
  // The first call left the cache known, so it is rinsed again before the second request is
  // counted from unset.
  rinseGl();
  gl_reset();
  States(true, true, false);
  EXPECT_EQ(gl_calls, (calls{kTexOn, kCoordsOn, kColourOn}));
}

TEST_F(GlState, AfterRinseEveryCombinationMakesExactlyThreeCalls) {
  // Bit 0 is textured, bit 1 coloured and bit 2 hyper; bits 5, for instance, expects kTexOn,
  // kCoordsOn and kColourOff. Whatever GL was left with, rinsing makes the cache forget it, so all
  // three calls are made.
  for (int bits = 0; bits < 8; ++bits) {
    const bool textured = bits & 1, coloured = bits & 2, hyper = bits & 4;
    States(!textured, !coloured, false);  // leave the cache known and opposite
    rinseGl();
    gl_reset();
    States(textured, coloured, hyper);
    EXPECT_EQ(gl_calls, (calls{textured ? kTexOn : kTexOff, textured ? kCoordsOn : kCoordsOff,
                               coloured ? kColourOn : kColourOff}))
        << "bits " << bits;
  }
}

// A two-step case: the first state is set from a rinsed cache, and only the calls of the second
// step are compared.
struct transition {
  bool firstTextured, firstColoured;
  bool textured, coloured, hyper;
  calls expected;
};

TEST_F(GlState, KnownStateMakesOnlyTheCallsThatChangeSomething) {
  // The texture and its coordinate array always switch together as a pair, while the colour array
  // switches on its own.
  const transition cases[] = {
      {false, false, false, false, false, {}},
      {true, true, true, true, false, {}},
      {true, false, true, true, false, {kColourOn}},
      {true, true, true, false, false, {kColourOff}},
      {false, true, true, true, false, {kTexOn, kCoordsOn}},
      {true, true, false, true, false, {kTexOff, kCoordsOff}},
      {true, false, false, true, false, {kTexOff, kCoordsOff, kColourOn}},
      {false, false, false, false, true, {}},  // hyper changes nothing
      {true, false, true, false, true, {}},
  };
  for (const transition& c : cases) {
    rinseGl();
    States(c.firstTextured, c.firstColoured, false);
    // The calls of the first step are dropped here, so expected lists only what the change itself
    // costs.
    gl_reset();
    States(c.textured, c.coloured, c.hyper);
    EXPECT_EQ(gl_calls, c.expected) << c.firstTextured << c.firstColoured << " -> " << c.textured
                                    << c.coloured << c.hyper;
  }
}

TEST_F(GlState, NeverTouchesTheVertexArrayOrTheDepthTest) {
  // Each starting byte, kGlUnset included, must come back untouched after all eight combinations,
  // and the depth byte must keep the value derived from it.
  for (uint8_t vertexByte : {uint8_t{0}, uint8_t{1}, kGlUnset}) {
    glcsIs[0] = vertexByte;
    gleIs[1] = static_cast<uint8_t>(1 - (vertexByte & 1));
    for (int bits = 0; bits < 8; ++bits) States(bits & 1, bits & 2, bits & 4);
    EXPECT_EQ(glcsIs[0], vertexByte);
    EXPECT_EQ(gleIs[1], static_cast<uint8_t>(1 - (vertexByte & 1)));
  }
  // gl_calls is never reset inside the loops above, so this scans every call made by all 24
  // requests.
  for (const std::string& call : gl_calls) {
    EXPECT_EQ(call.find("GL_VERTEX_ARRAY"), std::string::npos) << call;
    EXPECT_EQ(call.find("GL_DEPTH_TEST"), std::string::npos) << call;
  }
}

TEST_F(GlState, RinseUnsetsAllFiveBytesWithoutCallingGl) {
  States(true, true, false);
  glcsIs[0] = 1;
  gleIs[1] = 0;
  // Reset after the set-up, so any call rinseGl made would show here.
  gl_reset();
  rinseGl();
  EXPECT_TRUE(gl_calls.empty());
  for (uint8_t b : glcsIs) EXPECT_EQ(b, kGlUnset);
  for (uint8_t b : gleIs) EXPECT_EQ(b, kGlUnset);
}

// The forwarders bypass the cache: identical calls repeat in GL. The recorded strings leave out
// the pointer, so the pointers are checked through the gl_*_pointer values.
TEST_F(GlState, ForwardersCallGlEveryTimeWithTheirArguments) {
  float data[4] = {};
  gwColor4f(1, 0.5f, 0.25f, 1);
  gwColor4f(1, 0.5f, 0.25f, 1);
  gwVertexPointer(2, GL_FLOAT, 20, data);
  gwVertexPointer(2, GL_FLOAT, 20, data);
  gwColorPointer(4, GL_UNSIGNED_BYTE, 12, data + 2);
  gwTexCoordPointer(2, GL_FLOAT, 16, data + 1);
  EXPECT_EQ(gl_calls, (calls{"glColor4f(1, 0.5, 0.25, 1)", "glColor4f(1, 0.5, 0.25, 1)",
                             "glVertexPointer(2, GL_FLOAT, 20)", "glVertexPointer(2, GL_FLOAT, 20)",
                             "glColorPointer(4, GL_UNSIGNED_BYTE, 12)",
                             "glTexCoordPointer(2, GL_FLOAT, 16)"}));
  EXPECT_EQ(gl_vertex_pointer, data);
  EXPECT_EQ(gl_colour_pointer, data + 2);
  EXPECT_EQ(gl_texcoord_pointer, data + 1);
}

}  // namespace
