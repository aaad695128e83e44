// images_test.cpp: PNG decoding, square uploads read back from Mesa, sub-rectangles and the
// re-upload registry.
#include <gtest/gtest.h>

#include <memory>

#include "graphics/gl_window.h"
#include "graphics/graphics.h"
#include "graphics/support.h"

namespace {

// The texture's pixels as 0xRRGGBBAA, row 0 first.
std::vector<uint32_t> read_texture(unsigned int texture, int* side) {
  // Leaves texture bound to GL_TEXTURE_2D, which later parameter queries rely on. Pack alignment 1
  // keeps rows free of padding, and each four bytes R, G, B, A are packed so that 11 22 33 44
  // reads as 0x11223344.
  glBindTexture(GL_TEXTURE_2D, texture);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, side);
  GLint height = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  EXPECT_EQ(height, *side);
  std::vector<uint8_t> bytes(static_cast<size_t>(*side) * *side * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  std::vector<uint32_t> pixels;
  for (size_t i = 0; i < bytes.size(); i += 4)
    pixels.push_back(uint32_t{bytes[i]} << 24 | uint32_t{bytes[i + 1]} << 16 |
                     uint32_t{bytes[i + 2]} << 8 | bytes[i + 3]);
  return pixels;
}

// Writes the PNG fixture, then loads it into a new texture_slice that the caller owns; destroying
// it drops its registry entry, as the reconstruct test shows.
std::unique_ptr<texture_slice> loaded(const std::string& name, unsigned w, unsigned h,
                                      const std::vector<uint32_t>& pixels) {
  write_png(fixture_path(name), w, h, pixels);
  auto image = std::make_unique<texture_slice>();
  image->load(fixture_path(name).c_str());
  return image;
}

class Images : public ::testing::Test {
 protected:
  void SetUp() override { open_gl_window(); }
};

// The side is the larger dimension and the offset is half the difference, rounded down. 3 x 1
// gives side 3 and row offset 1; 5 x 2 gives (5 - 2) / 2 = 1; 2 x 5 gives column offset 1.
// Everything outside the image must be 0.
TEST_F(Images, NonSquareImagesAreCentredInTransparentSquares) {
  const struct {
    unsigned w, h;
    int side, rowOffset, columnOffset;
  } cases[] = {{3, 1, 3, 1, 0}, {1, 3, 3, 0, 1}, {5, 2, 5, 1, 0}, {4, 4, 4, 0, 0}, {2, 5, 5, 0, 1}};
  for (const auto& c : cases) {
    std::vector<uint32_t> pixels;
    // Every pixel is distinct: index i adds i to the red byte, so index 2 is 0x122030FF.
    for (unsigned i = 0; i < c.w * c.h; ++i) pixels.push_back(0x10203000u + i * 0x01000000u + 0xFF);
    auto image = loaded("placed.png", c.w, c.h, pixels);
    int side = 0;
    const std::vector<uint32_t> texture = read_texture(image->texture, &side);
    ASSERT_EQ(side, c.side) << c.w << "x" << c.h;
    for (int row = 0; row < side; ++row) {
      for (int col = 0; col < side; ++col) {
        // x and y carry a texture position back to image coordinates; negative values or values
        // past w or h mean padding.
        const int x = col - c.columnOffset, y = row - c.rowOffset;
        const bool inside = x >= 0 && y >= 0 && x < static_cast<int>(c.w) && y < static_cast<int>(c.h);
        const uint32_t expected = inside ? pixels[y * c.w + x] : 0;
        EXPECT_EQ(texture[row * side + col], expected)
            << c.w << "x" << c.h << " row " << row << " col " << col;
      }
    }
  }
}

TEST_F(Images, PixelBytesKeepTheirOrderFromFileToTexture) {
  auto image = loaded("order.png", 1, 1, {0x11223344u});
  EXPECT_EQ(image->columns[0][0], 0x11223344u);
  int side = 0;
  EXPECT_EQ(read_texture(image->texture, &side), (std::vector<uint32_t>{0x11223344u}));
  GLint param = 0;
  const struct {
    GLenum name;
    GLint value;
  } params[] = {{GL_TEXTURE_MAG_FILTER, GL_NEAREST}, {GL_TEXTURE_MIN_FILTER, GL_LINEAR},
                {GL_TEXTURE_WRAP_S, GL_REPEAT}, {GL_TEXTURE_WRAP_T, GL_REPEAT}};
  for (const auto& p : params) {
    // These queries read the texture that read_texture left bound.
    glGetTexParameteriv(GL_TEXTURE_2D, p.name, &param);
    EXPECT_EQ(param, p.value) << p.name;
  }
}

// The file's pixels run row by row from the top: AA BB on the first row, CC DD on the second.
// columns[x][y] therefore puts BB at x 1, y 0 and CC at x 0, y 1.
TEST_F(Images, ColumnsHoldRowsFromTheTop) {
  auto image = loaded("rows.png", 2, 2, {0xAA0000FFu, 0xBB0000FFu, 0xCC0000FFu, 0xDD0000FFu});
  EXPECT_EQ(image->columns[1][0], 0xBB0000FFu);
  EXPECT_EQ(image->columns[0][1], 0xCC0000FFu);
}

TEST_F(Images, SubSizesRoundInTheImagesOwnPixels) {
  auto image = loaded("sixty-four.png", 64, 64, std::vector<uint32_t>(64 * 64, 0xFFFFFFFFu));
  const struct {
    float l, t, r, b;
    int w, h;
  } cases[] = {{0.25f, 0, 0.5f, 0.5f, 16, 32}, {0, 0, 0.2f, 0.2f, 13, 13}, {0, 0, 1, 1, 64, 64}};
  for (const auto& c : cases) {
    // sub returns a new slice that the caller must own. It shares the parent's GL name, is not yet
    // constructed and has width 0.
    std::unique_ptr<subtexture_slice> rect(image->sub(c.l, c.t, c.r, c.b));
    EXPECT_EQ(rect->pixelWidth, c.w);
    EXPECT_EQ(rect->pixelHeight, c.h);
    EXPECT_EQ(rect->texture, image->texture);
    EXPECT_EQ(rect->left, c.l);
    EXPECT_EQ(rect->bottom, c.b);
    EXPECT_FALSE(rect->constructed);
    EXPECT_EQ(rect->width, 0);
  }
  auto wide = loaded("wide.png", 40, 20, std::vector<uint32_t>(40 * 20, 0xFFFFFFFFu));
  std::unique_ptr<subtexture_slice> half(wide->sub(0, 0, 0.5f, 0.5f));
  // A 40 x 20 image sits in a 40-pixel square, yet half its height is 10, which is half of the
  // image's own 20 rows.
  EXPECT_EQ(half->pixelWidth, 20);  // not the 40-pixel texture side
  EXPECT_EQ(half->pixelHeight, 10);
}

TEST_F(Images, ReconstructKeepsOneRegistryEntryAndTakesANewName) {
  auto image = loaded("twice.png", 2, 2, std::vector<uint32_t>(4, 0x336699FFu));
  const size_t registered = texture_slice::reconstruct_registry.size();
  const unsigned int first = image->texture;
  // Uploading again takes a new GL name and deletes the old one; the registry, keyed by the
  // slice's address and mapping to itself, keeps exactly one entry.
  image->construct();
  EXPECT_NE(image->texture, first);
  EXPECT_FALSE(glIsTexture(first)) << "the previous name is given back";
  EXPECT_EQ(texture_slice::reconstruct_registry.size(), registered);
  EXPECT_EQ(texture_slice::reconstruct_registry.at(image.get()), image.get());
  int side = 0;
  EXPECT_EQ(read_texture(image->texture, &side), std::vector<uint32_t>(4, 0x336699FFu));
  image.reset();
  EXPECT_EQ(texture_slice::reconstruct_registry.size(), registered - 1);
}

// Before the window goes, every registered image gives its name back and keeps its pixels;
// the walk after the re-creation uploads it again.
TEST_F(Images, ReleasedTexturesAreUploadedAgainFromThePixelsKept) {
  auto image = loaded("released.png", 2, 2, std::vector<uint32_t>(4, 0x55AA33FFu));
  const size_t registered = texture_slice::reconstruct_registry.size();
  const unsigned int name = image->texture;
  // Releasing zeroes the name and deletes the texture but leaves the registry entry and the
  // pixels, so the walk below can upload from the kept pixels.
  release_textures();
  EXPECT_EQ(image->texture, 0u);
  EXPECT_FALSE(glIsTexture(name));
  EXPECT_EQ(texture_slice::reconstruct_registry.size(), registered);
  for (auto& entry : texture_slice::reconstruct_registry) entry.second->construct();
  ASSERT_NE(image->texture, 0u);
  int side = 0;
  EXPECT_EQ(read_texture(image->texture, &side), std::vector<uint32_t>(4, 0x55AA33FFu));
}

}  // namespace
