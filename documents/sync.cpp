// sync.cpp: the online sync: going online, its schedule and the final upload (main thread).
#include "board/board.h"
#include "documents/documents.h"
#include "interface/interface.h"
#include "scene/scene.h"

namespace {

constexpr const char* kProtocolVersion = "1.0.1-m";  // sent with every exchange as "p"

}  // namespace

bool xml_updating = false;  // set when going online, cleared by the main-menu button
std::string xml_update_url_base = "http://localhost:8888/update";  // replaced by "Join"
std::string xml_update_url;         // set by start_game
double xml_update_every = 1.0;      // set by start_game
int next_xml_update_at = 0;         // set by start_game and after each reply; 0 when none
bool next_xml_update_fresh = false;  // set by start_game, cleared by the first exchange
job* current_xml_update = nullptr;  // set when an exchange starts; cleared when it is handled
// Generation threshold: chip::updated_gen right after the current request was built.
static unsigned upload_update = 0;

void start_game(bool online) {
  wantClearUi = true;
  display_board = true;
  board_obscured = false;
  board_loading = online;
  if (!online) return;
  xml_update_url = xml_update_url_base + "?p=" + kProtocolVersion;
  xml_update_every = 1.0;
  xml_updating = true;
  next_xml_update_fresh = true;
  next_xml_update_at = ticks.load(std::memory_order_relaxed);
  upload_update = ++chip::updated_gen;
  updateCookie.clear();
}

void AboutToQuit() {}
