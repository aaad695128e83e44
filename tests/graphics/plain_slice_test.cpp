// plain_slice_test.cpp: a plain slice is decoded and marked constructed without any GL call.
#include <gtest/gtest.h>

#include "graphics/graphics.h"
#include "graphics/recording_gl.h"
#include "graphics/support.h"

namespace {

TEST(PlainSlice, LoadTouchesNoGl) {
  const std::string path = fixture_path("plain.png");
  write_png(path, 2, 1, {0x11223344u, 0xAABBCCDDu});
  gl_reset();
  slice image;
  image.load(path.c_str());
  EXPECT_TRUE(gl_calls.empty());
  EXPECT_TRUE(image.constructed);
  ASSERT_EQ(image.width, 2);
  ASSERT_EQ(image.height, 1);
  EXPECT_EQ(image.columns[0][0], 0x11223344u);
  EXPECT_EQ(image.columns[1][0], 0xAABBCCDDu);
}

}  // namespace
