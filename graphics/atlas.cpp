// atlas.cpp: the atlas dictionary reader: every atlas image it names is loaded and uploaded,
// and every named rectangle becomes a sub-image; and the retiring of the atlases a new window
// replaces, whose rectangles live on in their namesakes' place, as sprites point at them
// (main thread, GL context current).
#include <tinyxml.h>

#include <cmath>
#include <vector>

#include "graphics/graphics.h"
#include "shell/shell.h"

// Replaced by display_init. Never destroyed: its atlases live until the process ends.
std::unordered_map<std::string, texture_atlas*>& atlas_root =
    *new std::unordered_map<std::string, texture_atlas*>(100);

namespace {

// A coordinate must begin with a decimal number (read as sscanf's "%lf" does: leading blanks
// skipped, trailing text ignored); inf and nan are not coordinates.
bool read_coordinate(const TiXmlElement& image, const char* attribute, float* out) {
  double value = 0;
  if (image.QueryDoubleAttribute(attribute, &value) != TIXML_SUCCESS) return false;
  if (!std::isfinite(value)) return false;
  *out = static_cast<float>(value);
  return true;
}

// An image without a name or with an unreadable coordinate is skipped; a later image of the
// same name replaces an earlier one, which nothing else can hold yet and so is freed.
void read_image(const TiXmlElement& image, texture_atlas& atlas) {
  const char* name = image.Attribute("name");
  if (!name) return;
  float bottom, top, left, right;
  if (!read_coordinate(image, "bottom", &bottom) || !read_coordinate(image, "top", &top) ||
      !read_coordinate(image, "left", &left) || !read_coordinate(image, "right", &right))
    return;
  subtexture_slice*& slot = atlas.images[name];
  delete slot;
  slot = atlas.texture->sub(left, top, right, bottom);
}

// A later atlas of the same file name shadows an earlier one of the same dictionary. Its image
// stays loaded and registered (so it is uploaded again after a re-creation); its record and
// rectangles, which nothing else can hold yet, are freed.
void forget_shadowed(texture_atlas* atlas) {
  if (!atlas) return;
  for (auto& entry : atlas->images) delete entry.second;
  delete atlas;
}

// An atlas without "filename" names no image to load: it is skipped with its images.
void read_atlas(const TiXmlElement& element,
                std::unordered_map<std::string, texture_atlas*>& result) {
  const char* filename = element.Attribute("filename");
  if (!filename) return;
  auto* atlas = new texture_atlas;
  texture_atlas*& slot = result[filename];
  forget_shadowed(slot);
  slot = atlas;
  atlas->texture = new texture_slice;
  char path[kPathSize];
  internalPathLiteral(path, filename);
  atlas->texture->load(path);
  for (const TiXmlElement* image = element.FirstChildElement("image"); image;
       image = image->NextSiblingElement("image"))
    read_image(*image, *atlas);
}

// Rectangles of retired atlases that no newer atlas names: sprites held elsewhere may still
// point at them, so they stay allocated (and reachable) until the process ends.
std::vector<subtexture_slice*>& orphaned_rectangles = *new std::vector<subtexture_slice*>;

// A rectangle of a retired atlas takes the place of the successor's rectangle of the same name,
// with that one's coordinates, sizes and texture, so every sprite that points at it stays valid
// and current; without a namesake it is kept as it is.
void adopt_rectangle(const std::string& name, subtexture_slice* old, texture_atlas* successor) {
  auto found = successor ? successor->images.find(name) : decltype(successor->images)::iterator{};
  if (!successor || found == successor->images.end()) {
    orphaned_rectangles.push_back(old);
    return;
  }
  const subtexture_slice* fresh = found->second;
  old->texture = fresh->texture;
  old->left = fresh->left;
  old->top = fresh->top;
  old->right = fresh->right;
  old->bottom = fresh->bottom;
  old->pixelWidth = fresh->pixelWidth;
  old->pixelHeight = fresh->pixelHeight;
  delete fresh;
  found->second = old;
}

}  // namespace

std::unordered_map<std::string, texture_atlas*> atlas_load(std::string name) {
  std::unordered_map<std::string, texture_atlas*> result(100);
  char path[kPathSize];
  internalPathLiteral(path, name.c_str());
  TiXmlDocument document;
  // A document that fails to parse may still hold the part read so far: it counts as none.
  const bool parsed = document.LoadFile(path);
  const TiXmlElement* root = parsed ? document.RootElement() : nullptr;
  if (!root) FileBombBox(path);
  for (const TiXmlElement* atlas = root->FirstChildElement("atlas"); atlas;
       atlas = atlas->NextSiblingElement("atlas"))
    read_atlas(*atlas, result);
  return result;
}

void atlas_retire(const std::unordered_map<std::string, texture_atlas*>& replaced,
                  std::unordered_map<std::string, texture_atlas*>& newer) {
  for (const auto& entry : replaced) {
    texture_atlas* atlas = entry.second;
    auto found = newer.find(entry.first);
    texture_atlas* successor = found == newer.end() ? nullptr : found->second;
    for (const auto& image : atlas->images) adopt_rectangle(image.first, image.second, successor);
    delete atlas->texture;
    delete atlas;
  }
}
