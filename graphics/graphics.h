// graphics.h: the graphics layer over fixed-function OpenGL: the enable-state cache and
// forwarders, matrices and projections, the immediate-mode quad batch, vertex batches and
// colours, image slices and atlases, the UI font and text, and the fatal error screen.
// Main thread only, with the window's GL context current.
#pragma once

#include <string>
#include <unordered_map>

// --- Image slices and textures ---

// An image in memory: `width` columns of `height` pixels 0xRRGGBBAA, row 0 at the top.
class slice {
 public:
  int width = 0;
  int height = 0;
  unsigned int** columns = nullptr;
  bool constructed = false;

  slice() = default;
  slice(const slice&) = delete;
  slice& operator=(const slice&) = delete;
  virtual ~slice();
  virtual void init(int width, int height);  // allocates the columns (once, from consume)
  virtual void construct();                  // a plain slice only marks itself constructed
  void load(const char* path);               // consume, then construct
  void consume(const char* path);            // decodes a PNG; fatal error screen on failure
};

class subtexture_slice;

// An image that is also a square GL texture, uploaded again from its pixels on demand.
class texture_slice : public slice {
 public:
  unsigned int texture = 0;  // GL texture name; 0 until the first construct

  // Every constructed texture_slice, keyed by its own address; walked after the window
  // is re-created.
  static std::unordered_map<void*, texture_slice*> reconstruct_registry;

  ~texture_slice() override;
  void construct() override;  // uploads a fresh texture and registers the image
  // A new rectangle of this image in texture coordinates; the caller owns it.
  subtexture_slice* sub(float left, float top, float right, float bottom);
};

// A named rectangle of an atlas texture; owns no pixels and is never constructed.
class subtexture_slice : public texture_slice {
 public:
  float left = 0, top = 0, right = 0, bottom = 0;  // texture coordinates, top < bottom
  int pixelWidth = 0;                             // rectangle size in the parent's pixels
  int pixelHeight = 0;
};

// --- Texture atlases ---

// One atlas image with its named rectangles.
struct texture_atlas {
  texture_slice* texture = nullptr;
  std::unordered_map<std::string, subtexture_slice*> images{100};
};

extern std::unordered_map<std::string, texture_atlas*> atlas_root;  // atlas file -> atlas

// --- Matrices and projections ---
#include <chipmunk/chipmunk.h>
void goOrtho();                          // board projection; matrix mode GL_MODELVIEW after
cpVect screenToGL(int x, int y, double z);  // board point under a window pixel at depth z
