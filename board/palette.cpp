// palette.cpp: reads palette files (XML "pack" documents) into the palette's rows, from the
// working directory and the resource copy of "samples.xml" (main thread).
#include <dirent.h>    // opendir/readdir: the working directory's listing order, unsorted
#include <strings.h>   // strcasecmp

#include <algorithm>
#include <cstdint>
#include <string>
#include <tinyxml.h>
#include <utility>
#include <vector>

#include "audio/audio.h"
#include "board/board_internal.h"
#include "documents/documents.h"
#include "shell/shell.h"

namespace {

constexpr const char* kDefaultPalette = "samples.xml";
constexpr const char* kPaletteSuffix = ".xml";
constexpr size_t kSuffixLength = 4;
// A step climbs by a fifth and a fourth in turn, two steps to the octave, from 19 semitones
// below the key; division and remainder truncate toward zero (t = -1 gives -26).
int64_t step_offset(int t) {
  const int64_t step = t;
  return int64_t{key_off} - 19 + 12 * (step / 2) + 7 * (step % 2);
}

// The file a palette name refers to: a resource, or the name itself in the working
// directory. "" when there is nothing readable to parse.
std::string palette_path(const std::string& name, bool internal) {
  if (internal) {
    char path[kPathSize];
    internalPathLiteral(path, name.c_str());
    return path;
  }
  return name.size() < static_cast<size_t>(kPathSize) ? name : "";
}

// The payload of one "c" entry; attributes are read in the order p, t, s, m, i, so samples
// are first loaded in the order the palette files name them.
chip_payload entry_payload(const TiXmlElement* c) {
  long p = 0;
  xml_long(c, "p", &p);
  int64_t note = p;
  int t;
  if (xml_int(c, "t", &t)) note += step_offset(t);
  sample_inst* sample = nullptr;
  if (const char* s = c->Attribute("s")) {
    long m = 0;
    xml_long(c, "m", &m);
    sample = library_check(s, held_note(m), c->Attribute("i"));
  }
  return chip_payload(held_note(note), sample);
}

// One "row": its note buttons in document order, then the arrow. Sets `added` when it
// makes a note button.
onebardata* read_row(const TiXmlElement* row, multibardata* bar, bool* added) {
  auto* out = new onebardata;
  for (const TiXmlNode* n = row->FirstChild("c"); n; n = n->NextSibling("c")) {
    const TiXmlElement* c = n->ToElement();
    // A sample name longer than a document may carry would make chips that no slot or
    // board server keeps: the entry is skipped, as a document's chip with that name is.
    const std::string* sample = c ? c->Attribute(std::string("s")) : nullptr;
    if (!c || (sample && sample->size() > kMaxSampleBytes)) continue;
    out->buttons.push_back(new generator_bb(entry_payload(c)));
    *added = true;
  }
  out->buttons.push_back(new barop_bb(bar));
  return out;
}

bool has_palette_suffix(const std::string& name) {
  return name.size() >= kSuffixLength &&
         strcasecmp(name.c_str() + name.size() - kSuffixLength, kPaletteSuffix) == 0;
}

}  // namespace

bool bar_populate(multibardata* bar, std::string name, bool internal) {
  // Load errors are not checked: a malformed file gives what TinyXML parsed before the error.
  TiXmlDocument doc;
  const std::string path = palette_path(name, internal);
  // NOTE: a file too big or too deep to be a palette is skipped as an unreadable one is; the
  // working directory may hold anything named ".xml".
  if (!path.empty()) xml_read_file(path, kPaletteMaxBytes, &doc);
  const TiXmlNode* node = doc.FirstChild("pack");
  const TiXmlElement* pack = node ? node->ToElement() : nullptr;
  if (!pack) return false;
  bool added = false;
  for (const TiXmlNode* n = pack->FirstChild("row"); n; n = n->NextSibling("row")) {
    if (const TiXmlElement* row = n->ToElement()) bar->rows.push_back(read_row(row, bar, &added));
  }
  return added;
}

void populate_all(multibardata* bar) {
  // Every ".xml" of the working directory, in listing order.
  bool local_default = false;
  if (DIR* dir = opendir(".")) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (!has_palette_suffix(name)) continue;
      if (bar_populate(bar, name, false) && strcasecmp(name.c_str(), kDefaultPalette) == 0)
        local_default = true;
    }
    closedir(dir);
  }
  if (local_default) return;
  // The resource copy's rows go in front of everything read so far.
  std::vector<onebardata*> local = std::move(bar->rows);
  bar->rows.clear();
  bar_populate(bar, kDefaultPalette, true);
  bar->rows.insert(bar->rows.end(), local.begin(), local.end());
}
