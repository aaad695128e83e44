// piles_test.cpp: vertex layouts of the batches, the shared quad index list, the colour word
// and the HSV conversion.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/graphics.h"

namespace {

// Gives the four bytes of a float slot in memory order, so a colour word packed into a float slot
// can be compared byte by byte without a float comparison.
std::vector<uint8_t> bytes_of_slot(float slot) {
  uint8_t b[4];
  std::memcpy(b, &slot, 4);
  return {b[0], b[1], b[2], b[3]};
}

// Puts an integer word into a float slot bit for bit, the way a colour word sits in a pile, and
// then reads its bytes.
std::vector<uint8_t> bytes_of_word(unsigned int word) {
  float slot;
  std::memcpy(&slot, &word, 4);
  return bytes_of_slot(slot);
}

TEST(MegaIndex, GrowsByWholeQuadsAndNeverShrinks) {
  // megaIndex is shared by every quad batch and persists across tests, so it is emptied first to
  // get a known start.
  quadpile::megaIndex.clear();  // the state at program start
  quadpile::megaIndexEnsure(2);
  // Quad k uses vertices 4k..4k+3 as the triangles (0,3,1) and (1,3,2), offset by 4 for each quad.
  // So the second quad is 4,7,5 / 5,7,6.
  const std::vector<uint16_t> two = {0, 3, 1, 1, 3, 2, 4, 7, 5, 5, 7, 6};
  EXPECT_EQ(quadpile::megaIndex, two);
  // Requests for no more quads than are already held, including zero and negatives, leave the list
  // exactly as it was.
  for (int quads : {1, 2, 0, -1, -100}) {
    quadpile::megaIndexEnsure(quads);
    EXPECT_EQ(quadpile::megaIndex, two) << quads;
  }
  // 16384 quads use 65536 vertices, which is the whole range of a 16-bit index. Each quad adds 6
  // indices.
  quadpile::megaIndexEnsure(16384);
  ASSERT_EQ(quadpile::megaIndex.size(), 16384u * 6);
  EXPECT_EQ(quadpile::megaIndex.back(), 65534);  // 4 * 16383 + 2, still in 16 bits
}

TEST(QuadPile, CornersAreBottomLeftTopLeftTopRightBottomRight) {
  quadpile q;
  // The arguments -1, 1, 1, -1 give the corners (-1,-1), (-1,1), (1,1), (1,-1). With no colour and
  // no texture each vertex takes only its two position slots, so the pile holds 8 floats.
  q.push(-1, 1, 1, -1, false, 0, nullptr);
  EXPECT_EQ(q, (std::vector<float>{-1, -1, -1, 1, 1, 1, 1, -1}));
}

TEST(QuadPile, SubImageGivesUprightTextureCoordinates) {
  subtexture_slice image;
  image.left = 0.25f;
  image.top = 0;
  image.right = 0.5f;
  image.bottom = 0.5f;
  quadpile q;
  // The two bottom corners take v = image.bottom (0.5) and the top corners take image.top (0), so
  // the image's top row lands on the quad's top edge. A colour of 1,1,1,1 packs to four 255 bytes.
  q.push(-1, 1, 1, -1, 1, 1, 1, 1, &image);
  ASSERT_EQ(q.size(), 20u);  // 5 slots a vertex: the 20-byte sprite stride
  const float uv[4][2] = {{0.25f, 0.5f}, {0.25f, 0}, {0.5f, 0}, {0.5f, 0.5f}};
  for (int k = 0; k < 4; ++k) {
    // Vertex k occupies slots 5k..5k+4: x, y, the colour word, u and v.
    EXPECT_EQ(q[5 * k + 3], uv[k][0]) << k;
    EXPECT_EQ(q[5 * k + 4], uv[k][1]) << k;
    EXPECT_EQ(bytes_of_slot(q[5 * k + 2]), (std::vector<uint8_t>{255, 255, 255, 255}));
  }
}

TEST(QuadPile, EveryFormKeepsItsStride) {
  float uv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const struct {
    bool coloured;
    float* uv;
    size_t slots;
  } cases[] = {{false, nullptr, 8}, {true, nullptr, 12}, {false, uv, 16}, {true, uv, 20}};
  for (const auto& c : cases) {
    quadpile q;
    q.push(0, 1, 1, 0, c.coloured, 0x11223344u, c.uv);
    ASSERT_EQ(q.size(), c.slots);
    if (c.uv) {
      EXPECT_EQ(q[c.slots - 1], 8);  // the pair of corner 3 comes last
    }
    if (c.coloured) {
      // The colour word is stored bit for bit in slot 2, right after the first vertex's x and y.
      EXPECT_EQ(bytes_of_slot(q[2]), bytes_of_word(0x11223344u));
    }
  }
  quadpile missing;  // a sprite that the atlas lacks still fills a whole vertex
  // A null slice still yields the full 20-slot sprite layout, with zero texture coordinates.
  // missing[3] is corner 0's u.
  missing.push(0, 1, 1, 0, true, 0xFFFFFFFFu, static_cast<subtexture_slice*>(nullptr));
  EXPECT_EQ(missing.size(), 20u);
  EXPECT_EQ(missing[3], 0);
}

TEST(LinePile, ColouredLinesRepeatOneColourWord) {
  linepile lines;
  // Each endpoint takes x, y and a colour word, so two lines of two endpoints give 12 slots. The
  // colour slots are the 3rd, 6th, 9th and 12th. Alpha 0.5 becomes 127 because the byte is
  // truncated, not rounded.
  lines.push(0, 0, 1, 1, true, 1, 1, 1, 0.5f);
  lines.push(cpv(0.1, 0.2), cpv(0.3, 0.4), true, 1, 1, 1, 0.5f);
  ASSERT_EQ(lines.size(), 12u);
  for (int slot : {3, 6, 9, 12})
    EXPECT_EQ(bytes_of_slot(lines[slot - 1]), (std::vector<uint8_t>{255, 255, 255, 127}));
  // Index 6 is the x of the second line's first endpoint, the double 0.1 stored as a float.
  EXPECT_EQ(lines[6], static_cast<float>(0.1));  // narrowed to nearest
  linepile plain;
  plain.push(cpv(0, 0), cpv(1, 1), false, 1, 1, 1, 1);
  EXPECT_EQ(plain, (std::vector<float>{0, 0, 1, 1}));
}

TEST(Pile, OnePointInEachLayout) {
  float uv[2] = {0.5f, 0.75f};
  pile bare, full;
  bare.push(cpv(1, 2), false, 0, 0, 0, 0, nullptr);
  full.push(cpv(1, 2), true, 1, 0.5f, 0, 1, uv);
  EXPECT_EQ(bare, (std::vector<float>{1, 2}));
  ASSERT_EQ(full.size(), 5u);
  // r 1, g 0.5, b 0, a 1 become the bytes 255, 127, 0, 255, in that order in memory.
  EXPECT_EQ(bytes_of_slot(full[2]), (std::vector<uint8_t>{255, 127, 0, 255}));
  EXPECT_EQ(full[3], 0.5f);
  EXPECT_EQ(full[4], 0.75f);
}

// The channel is multiplied by 255 in single precision, truncated, and only the low byte is kept.
// For example, 1.5 gives 382.5, then 382, then byte 126. -0.5 gives -127.5, then -127, then byte
// 129. 2 gives 510, then byte 254.
TEST(ColourWord, SinglePrecisionTruncatedLowByte) {
  const struct {
    float c;
    uint8_t byte;
  } cases[] = {{1, 255}, {0.5f, 127}, {0.25f, 63}, {1.0f / 3, 85}, {0, 0},
               {1.5f, 126}, {-0.5f, 129}, {2, 254}, {1e30f, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(bytes_of_word(colourWord(c.c, 0, 0, 1))[0], c.byte) << c.c;
  EXPECT_EQ(bytes_of_word(colourWord(1, 0.5f, 0, 1)), (std::vector<uint8_t>{255, 127, 0, 255}));
}

// Hue is in degrees. 360 reads like 0, and -10 also gives pure red with no blue. Zero saturation
// gives grey at the value. The 90-degree row expects red and blue as single-precision values
// widened to double, so those channels pass through a float.
TEST(HSVtoRGB, HueTable) {
  const struct {
    double h, s, v;
    double r, g, b;
  } cases[] = {
      {0, 1, 1, 1, 0, 0},       {30, 1, 1, 1, 0.5, 0},       {60, 1, 1, 1, 1, 0},
      {120, 1, 1, 0, 1, 0},     {240, 1, 1, 0, 0, 1},        {300, 1, 1, 1, 0, 1},
      {360, 1, 1, 1, 0, 0},     {-10, 1, 1, 1, 0, 0},        {123, 0, 0.5, 0.5, 0.5, 0.5},
      {90, 0.5, 0.8, static_cast<float>(0.6), 0.8, static_cast<float>(0.4)},
  };
  for (const auto& c : cases) {
    double r, g, b;
    HSVtoRGB(&r, &g, &b, c.h, c.s, c.v);
    EXPECT_EQ(r, c.r) << c.h;
    EXPECT_EQ(g, c.g) << c.h;
    EXPECT_EQ(b, c.b) << c.h;
  }
}

// Saturation 1.5 and value 2 give the same colour as 1 and 1. Negative saturation and value give
// black.
TEST(HSVtoRGB, SaturationAndValueAreClamped) {
  double r, g, b, r1, g1, b1;
  HSVtoRGB(&r, &g, &b, 100, 1.5, 2);
  HSVtoRGB(&r1, &g1, &b1, 100, 1, 1);
  EXPECT_EQ(r, r1);
  EXPECT_EQ(g, g1);
  EXPECT_EQ(b, b1);
  HSVtoRGB(&r, &g, &b, 100, -1, -1);
  EXPECT_EQ(r + g + b, 0);
}

TEST(HSVtoRGB, NonNumbersGiveNoWildIndex) {
  double r, g, b;
  // A NaN hue yields red 1 and green 0, the same as hue 0.
  HSVtoRGB(&r, &g, &b, std::nan(""), 1, 1);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(g, 0);
}

}  // namespace
