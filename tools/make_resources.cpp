// make_resources.cpp: the resource generator's entry. Writes the program's whole resource
// folder (atlas image and dictionary, check boxes, default palette, samples, font, options
// byte) into the folder named on the command line. Run by the build, never by the program.
#include <tinyxml.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "tools/make_resources.h"

namespace {

constexpr int kAtlasSide = 256;  // square, so the dictionary's fractions are of width and height
constexpr int kCell = 20;        // sprite pitch: a 17-pixel sprite still keeps a 3-pixel gap
constexpr int kInset = 2;        // sprite corner within its cell
constexpr const char* kAtlasName = "interface-1.png";

std::string fraction(int pixels) {
  char text[32];
  std::snprintf(text, sizeof text, "%.10g", static_cast<double>(pixels) / kAtlasSide);
  return text;
}

bool save_xml(TiXmlDocument& doc, const std::string& path) {
  if (doc.SaveFile(path.c_str())) return true;
  std::fprintf(stderr, "make_resources: cannot write %s\n", path.c_str());
  return false;
}

void add_declaration(TiXmlDocument& doc) {
  doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
}

// Lays the sprites out in rows of cells, draws them into the atlas image and lists each
// rectangle in the dictionary (t = 0 at the image's top row).
bool write_atlas(const std::string& folder, Font& font) {
  Canvas atlas(kAtlasSide, kAtlasSide);
  TiXmlDocument doc;
  add_declaration(doc);
  auto* root = new TiXmlElement("atlases");
  doc.LinkEndChild(root);
  auto* entry = new TiXmlElement("atlas");
  entry->SetAttribute("filename", kAtlasName);
  root->LinkEndChild(entry);

  const int perRow = kAtlasSide / kCell;
  int index = 0;
  for (const Sprite& sprite : make_sprites(font)) {
    int left = (index % perRow) * kCell + kInset, top = (index / perRow) * kCell + kInset;
    ++index;
    atlas.paste(sprite.pixels, left, top);
    auto* image = new TiXmlElement("image");
    image->SetAttribute("name", sprite.name);
    image->SetAttribute("left", fraction(left));
    image->SetAttribute("top", fraction(top));
    image->SetAttribute("right", fraction(left + sprite.pixels.width()));
    image->SetAttribute("bottom", fraction(top + sprite.pixels.height()));
    entry->LinkEndChild(image);
  }
  return write_png(atlas, folder + "/" + kAtlasName) && save_xml(doc, folder + "/atlasDictionary.xml");
}

TiXmlElement* note_entry(int step, int pitch) {
  auto* c = new TiXmlElement("c");
  c->SetAttribute("t", step);
  c->SetAttribute("p", pitch);
  return c;
}

TiXmlElement* sample_entry(const SampleSound& sound, int pitch, int base) {
  auto* c = new TiXmlElement("c");
  c->SetAttribute("s", sound.name);
  c->SetAttribute("p", pitch);
  c->SetAttribute("m", base);
  c->SetAttribute("i", sound.icon);
  return c;
}

// The default palette: three rows of stepped notes (root, third above, third below) that
// follow the musical key, then one row of the synthesised samples.
bool write_palette(const std::string& folder, const std::vector<SampleSound>& sounds) {
  TiXmlDocument doc;
  add_declaration(doc);
  auto* pack = new TiXmlElement("pack");
  doc.LinkEndChild(pack);
  for (int pitch : {0, 4, -3}) {
    auto* row = new TiXmlElement("row");
    for (int step = 0; step <= 6; ++step) row->LinkEndChild(note_entry(step, pitch));
    pack->LinkEndChild(row);
  }
  auto* row = new TiXmlElement("row");
  for (const SampleSound& sound : sounds) {
    // The bell sounds an octave below its recording; its second button a fifth above that.
    bool bell = sound.name == "bell";
    row->LinkEndChild(sample_entry(sound, 0, bell ? -12 : 0));
    if (bell) row->LinkEndChild(sample_entry(sound, 7, -12));
  }
  pack->LinkEndChild(row);
  return save_xml(doc, folder + "/samples.xml");
}

bool write_samples(const std::string& folder, const std::vector<SampleSound>& sounds) {
  for (const SampleSound& sound : sounds)
    if (!write_raw(sound.values, folder + "/" + sound.name + ".raw")) return false;
  return true;
}

bool write_checkboxes(const std::string& folder) {
  return write_png(make_checkbox(true), folder + "/checked.png") &&
         write_png(make_checkbox(false), folder + "/unchecked.png");
}

// The UI font is any TrueType face stored under the program's font name.
bool copy_font(const std::string& folder) {
  std::error_code error;
  std::filesystem::copy_file(ORBILOOM_FONT_SOURCE, folder + "/DroidSans.ttf",
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) std::fprintf(stderr, "make_resources: cannot copy the font: %s\n", error.message().c_str());
  return !error;
}

// The options byte starts as 0: the first window option.
bool write_options(const std::string& folder) {
  std::string path = folder + "/controls.obj";
  FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f && std::fputc(0, f) == 0;
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "make_resources: cannot write %s\n", path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_resources <output folder>\n");
    return 2;
  }
  std::string folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "make_resources: cannot make %s: %s\n", folder.c_str(), error.message().c_str());
    return 1;
  }
  Font font;
  if (!font.open(ORBILOOM_FONT_SOURCE)) return 1;
  std::vector<SampleSound> sounds = make_sounds();
  bool ok = write_atlas(folder, font) && write_checkboxes(folder) && write_palette(folder, sounds) &&
            write_samples(folder, sounds) && copy_font(folder) && write_options(folder);
  return ok ? 0 : 1;
}
