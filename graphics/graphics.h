// graphics.h: the graphics layer over fixed-function OpenGL: the enable-state cache and
// forwarders, matrices and projections, the immediate-mode quad batch, vertex batches and
// colours, image slices and atlases, the UI font and text, and the fatal error screen.
// Main thread only, with the window's GL context current (the batches and colours need none).
#pragma once

#include <GL/gl.h>
#include <FTGL/ftgl.h>
#include <chipmunk/chipmunk.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// --- GL state layer ---
// Each cache byte is 0 (known off), 1 (known on) or kGlUnset (no assumption about GL).

constexpr uint8_t kGlUnset = 255;
extern const GLenum glcsEnum[3];  // client-array slots: vertex, colour, texture-coordinate array
extern uint8_t glcsIs[3];         // their cached state; the frame drawing owns slot 0
extern const GLenum gleEnum[2];   // capability slots: GL_TEXTURE_2D, GL_DEPTH_TEST
extern uint8_t gleIs[2];          // their cached state; slot 1 is only ever unset

// Texturing with the texture-coordinate array follows `textured`, the colour array
// `coloured`, each through the cache; `hyper` has no effect. Never touches the vertex array.
void States(bool textured, bool coloured, bool hyper);
void rinseGl();  // unsets all five cache bytes; no GL call
void gwVertexPointer(int size, unsigned int type, int stride, const void* pointer);    // glVertexPointer
void gwColorPointer(int size, unsigned int type, int stride, const void* pointer);     // glColorPointer
void gwTexCoordPointer(int size, unsigned int type, int stride, const void* pointer);  // glTexCoordPointer
void gwColor4f(float r, float g, float b, float a);                                    // glColor4f

// --- Matrices and projections ---
// The gw calls forward to GL's matrix stack on every call and keep no state.

void gwMatrixMode(unsigned int mode);
void gwLoadIdentity();
void gwPushMatrix();
void gwPopMatrix();
void gwTranslatef(float x, float y, float z);
void gwScalef(float x, float y, float z);
void gwRotatef(float angle, float x, float y, float z);  // degrees; 0 is passed on too
void gwOrtho(float left, float right, float bottom, float top, float near, float far);
void goOrtho();     // board projection; matrix mode GL_MODELVIEW after, modelview untouched
void orthoText();   // pixel projection (origin at the centre, y up); GL_MODELVIEW after
// The board point under window pixel (x, y) (y counted from the top) on the plane at board
// depth z, through GL's current matrices; (0, 0) if they cannot be inverted.
cpVect screenToGL(int x, int y, double z);

// --- Immediate-mode quad batch ---
// ftglBegin, then colour / texture-coordinate / vertex calls, then ftglEnd, which draws the
// batch through the state layer. The colour and texture coordinate carry over between batches.
// NOTE: FTGL exports functions of the same names with other parameter lists (its tessellator's
// ftglBegin(GLenum, FTMesh*) ...); C++ overloading keeps them apart, and FTGL's headers do
// not declare them.

constexpr GLenum kImmediateQuads = 888;  // primitive code: quads, drawn as indexed triangles
constexpr int kImmediateCapacity = 16384;  // vertices per batch; further vertices are dropped

void ftglBegin(GLenum prim);                        // starts an empty, untextured batch
void ftglVertex3f(float x, float y, float z);       // adds a vertex with the current colour and s, t
void ftglVertex2f(float x, float y);                // the same at z = 0
void ftglColor4f(float r, float g, float b, float a);  // current colour, packed as a colour word
void ftglTexCoord2f(float s, float t);              // current texture coordinate; batch textured
void ftglEnd();                                     // draws the batch and empties it

// --- Vertex batches and colours ---
// A vertex is x, y, then optionally a colour word (bit for bit in a float slot), then
// optionally u, v; one batch is filled uniformly so the drawing reads it with one stride.

class subtexture_slice;

// Packs components in 0..1 into a colour word, bytes red, green, blue, alpha in memory:
// c * 255 in single precision, truncated toward zero, low 8 bits kept (1.5 -> 126).
unsigned int colourWord(float r, float g, float b, float a);

// Points: one vertex each.
class pile : public std::vector<float> {
 public:
  void push(cpVect p, bool coloured, float r, float g, float b, float a, float* uv);
};

// Lines: two vertices each, both with the same colour.
class linepile : public std::vector<float> {
 public:
  void push(cpVect p1, cpVect p2, bool coloured, float r, float g, float b, float a);
  void push(float x1, float y1, float x2, float y2, bool coloured, float r, float g, float b,
            float a);
};

// Quads: four vertices each, in the corner order (x1, y2), (x1, y1), (x2, y1), (x2, y2).
class quadpile : public std::vector<float> {
 public:
  // Indices of every quad batch: quad q is the triangles 4q, 4q+3, 4q+1 and 4q+1, 4q+3, 4q+2.
  static std::vector<uint16_t> megaIndex;
  static void megaIndexEnsure(int quads);  // grows megaIndex to cover at least `quads` quads

  // uv: eight floats, one pair per corner, or null for no texture coordinates.
  void push(float x1, float y1, float x2, float y2, bool coloured, unsigned int colour,
            float* uv);
  // The same without texture coordinates, for a literal null (an uncoloured veil quad).
  void push(float x1, float y1, float x2, float y2, bool coloured, unsigned int colour,
            std::nullptr_t);
  // Texture coordinates from the image's rectangle, upright when y1 > y2; a null image
  // gives (0, 0) at every corner, so the batch keeps its stride.
  void push(float x1, float y1, float x2, float y2, bool coloured, unsigned int colour,
            subtexture_slice* image);
  void push(float x1, float y1, float x2, float y2, float r, float g, float b, float a,
            subtexture_slice* image);
};

// Red, green, blue in 0..1 for hue h in degrees (outside 0..360 counts as 0), saturation s
// and value v (both clamped to 0..1).
void HSVtoRGB(double* r, double* g, double* b, double h, double s, double v);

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

 private:
  void free_columns();
  unsigned int* pixels_ = nullptr;  // the one block every column points into
};

// An image that is also a square GL texture, uploaded again from its pixels on demand.
// NOTE: a non-zero `texture` is always a live name of the current GL context: names are given
// back before the context they belong to can go (release_textures).
class texture_slice : public slice {
 public:
  unsigned int texture = 0;  // GL texture name; 0 until the first construct and after a release

  // Every constructed texture_slice, keyed by its own address; walked after the window
  // is re-created.
  static std::unordered_map<void*, texture_slice*>& reconstruct_registry;

  ~texture_slice() override;  // leaves the registry and deletes its texture name
  // Uploads a fresh texture (the image centred in a square of the larger side) under a new
  // name, deletes the name it held before, and registers the image.
  void construct() override;
  // A new rectangle of this image in texture coordinates; the caller owns it.
  subtexture_slice* sub(float left, float top, float right, float bottom);
};

// Deletes the texture name of every registered image while its GL context is still current
// (the shell calls it before the window is re-created); each keeps its pixels and its registry
// entry, so the walk after the re-creation uploads it again.
void release_textures();

// A named rectangle of an atlas texture; owns no pixels and is never constructed.
class subtexture_slice : public texture_slice {
 public:
  float left = 0, top = 0, right = 0, bottom = 0;  // texture coordinates, top < bottom
  int pixelWidth = 0;                             // rectangle size in the parent's pixels
  int pixelHeight = 0;
};

// --- Texture atlases ---

// One atlas image with its named rectangles; made by atlas_load, freed by atlas_retire.
struct texture_atlas {
  texture_slice* texture = nullptr;
  std::unordered_map<std::string, subtexture_slice*> images{100};
};

extern std::unordered_map<std::string, texture_atlas*>& atlas_root;  // atlas file -> atlas

// Reads the dictionary resource `name`, loading and uploading every atlas image it names;
// the fatal error screen when the dictionary has no root element or an image is unusable.
std::unordered_map<std::string, texture_atlas*> atlas_load(std::string name);
// Frees the atlases of `replaced`, which the atlases of `newer` (a later atlas_load) replace:
// images (pixels, texture, registry entry) and records. Their rectangles live on, since sprites
// copied elsewhere point at them: each takes the place of its namesake in the newer atlas of
// the same file, with that one's values; one without a namesake stays as it is. Call before
// anything takes a sprite from `newer`.
void atlas_retire(const std::unordered_map<std::string, texture_atlas*>& replaced,
                  std::unordered_map<std::string, texture_atlas*>& newer);

// --- Font and text ---

extern FTTextureFont* uiFont;  // the UI font; replaced by every text_init
extern float uiFontHeight;     // its line height in pixels at the current face size

void text_init();              // (re)creates the font from "DroidSans.ttf"; Quit(1) if unusable
void initFont(int size);       // face size in pixels at 72 dpi, and uiFontHeight
// Writes text at board point (x, y), turned by angle degrees counter-clockwise, centred on x
// and/or lowered half a line, in the immediate batch's colour; restores both matrices.
void drawText(std::string text, double x, double y, double angle, bool centreX, bool centreY);

// --- Fatal error screen ---

[[noreturn]] void FileBombBox(std::string name);   // "Could not open file:" screen for name
[[noreturn]] void BombBox(std::string message);    // shows message, waits for a key, Quit(1)
