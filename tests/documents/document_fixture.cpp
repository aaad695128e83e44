// document_fixture.cpp: the board for the document tests and their small helpers.
#include "document_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <list>

#include "audio/audio.h"
#include "documents/documents.h"
#include "scene/scene.h"
#include "shell/shell.h"

// Each test gets its own directory: mkdtemp replaces the XXXXXX in pattern's buffer in place, so
// pattern then holds the directory's real name.
void DocumentTest::SetUp() {
  home_ = std::filesystem::current_path().string();
  std::string pattern = (std::filesystem::temp_directory_path() / "documents-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  workdir_ = pattern;
  // Slot files are named relative to the working directory, so they land in the test's directory.
  ASSERT_EQ(chdir(workdir_.c_str()), 0);
  // Clears the shared state tests rely on: no chips, no cookie, no recorded deletions, all flags
  // off and tempo 0.4, which many tests compare against.
  ensure_board();
  destroy_all_chips();
  updateCookie.clear();
  deadchips.clear();
  metro_dirty = false;
  xml_updating = false;
  board_obscured = false;
  mainCircle.tempo.store(0.4);
}

void DocumentTest::TearDown() {
  // Turned off before clearing the board, so destroy_all_chips records no deletions while the test
  // ends.
  xml_updating = false;
  destroy_all_chips();
  // Returns to the old directory before removing the test's own.
  EXPECT_EQ(chdir(home_.c_str()), 0);
  // Gives the owner full rights on the directory so that a test which took them away cannot stop
  // the removal.
  std::filesystem::permissions(workdir_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add);
  std::filesystem::remove_all(workdir_);
}

cpBody* add_chip(double x, double y, int id, int note, sample_inst* sample) {
  return cpShapeGetBody(make_chip(cpv(x, y), chip_payload(note, sample), false, id));
}

chip* chip_with_id(int id) {
  auto found = mainCircle.chips.find(id);
  // An id not in the board's map gives nullptr.
  return found == mainCircle.chips.end() ? nullptr : chip_of_body(found->second);
}

// Returns the library's entry if there is one; otherwise it makes a record kept for the whole run.
sample_inst* known_sample(const std::string& name) {
  auto found = library.find(name);
  if (found != library.end()) return found->second;
  // A std::list keeps every element's address as more are added, so the pointers stored in library
  // stay valid.
  static std::list<sample_inst> made;  // owned here, so the sanitizers see no leak
  made.emplace_back();
  made.back().name = name;
  library[name] = &made.back();
  return &made.back();
}

void parse(TiXmlDocument& doc, const std::string& text) {
  doc.Parse(text.c_str());
  // A failed ASSERT here ends only this helper; the calling test carries on.
  ASSERT_FALSE(doc.Error()) << text;
}


// Follows ob, board, the named list and then each "c"; a missing level gives an empty set, and a
// "c" without an integer "i" is skipped.
std::set<int> listed_ids(const TiXmlDocument& doc, const char* list) {
  std::set<int> ids;
  const TiXmlElement* root = doc.FirstChildElement("ob");
  const TiXmlElement* board = root ? root->FirstChildElement("board") : nullptr;
  const TiXmlElement* e = board ? board->FirstChildElement(list) : nullptr;
  for (const TiXmlElement* c = e ? e->FirstChildElement("c") : nullptr; c;
       c = c->NextSiblingElement("c")) {
    int i;
    if (c->QueryIntAttribute("i", &i) == TIXML_SUCCESS) ids.insert(i);
  }
  return ids;
}
