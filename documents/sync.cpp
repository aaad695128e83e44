// sync.cpp: the online sync: going online, one exchange with the board server in flight at a
// time, replies applied by change stamp, failed changes marked to go out again, and the final
// upload (main thread; the exchanges themselves run on the job worker).
#include <tinyxml.h>

#include <algorithm>

#include "audio/audio.h"
#include "board/board.h"
#include "documents/documents.h"
#include "interface/interface.h"
#include "net/net.h"
#include "scene/scene.h"

namespace {

constexpr double kFramesBetweenExchanges = 80.0;
const char* const kVersionQuery = "?p=1.0.1-m";
// The smallest part an upload is cut to after a server refused one as too large (413): a
// chip takes at most about 1,650 bytes, so a part this size still carries a few.
constexpr size_t kMinUploadPartBytes = size_t{8} << 10;
constexpr int kTooLarge = 413;

}  // namespace

bool xml_updating = false;                  // set by start_game, cleared by go_offline
netxml_job* current_xml_update = nullptr;   // set by the start step, cleared by the reply step
int next_xml_update_at = 0;                 // set by start_game and the reply step
bool next_xml_update_fresh = false;         // set by start_game, cleared by the start step
double xml_update_every = 1.0;              // set by start_game
std::string xml_update_url_base = "http://localhost:8888/update";  // replaced by "Join"
std::string xml_update_url;                 // set by start_game

namespace {

unsigned upload_update = 0;  // the generation taken just before the current request was built
// The most bytes one upload takes; set by start_game, narrowed by a server that refuses one.
size_t upload_part_bytes = kUploadPartBytes;
bool parts_left = false;     // the request in flight left changes for the next (set when built)
// The last reply applied showed a lost history; cleared by one that shows none, and by going
// online.
bool history_was_lost = false;

// A failed exchange: what its request carried goes out again with the next one.
void mark_again(TiXmlDocument& request) {
  TiXmlElement* root = request.FirstChildElement("ob");
  TiXmlElement* board = root ? root->FirstChildElement("board") : nullptr;
  if (!board) return;
  double tempo;
  if (board->QueryDoubleAttribute("tempo", &tempo) == TIXML_SUCCESS) metro_dirty = true;
  if (TiXmlElement* set = board->FirstChildElement("set")) {
    for (TiXmlElement* c = set->FirstChildElement("c"); c; c = c->NextSiblingElement("c")) {
      int id;
      if (!xml_int(c, "i", &id)) continue;
      auto found = mainCircle.chips.find(id);
      if (found == mainCircle.chips.end()) continue;  // deleted meanwhile: sent as a deletion
      if (chip* still = chip_of_body(found->second)) still->updated = ++chip::updated_gen;
    }
  }
  if (TiXmlElement* del = board->FirstChildElement("del")) {
    for (TiXmlElement* c = del->FirstChildElement("c"); c; c = c->NextSiblingElement("c")) {
      int id;
      if (xml_int(c, "i", &id)) deadchips[id] = nullptr;
    }
  }
}

// The reply answers from a revision older than the "last" its request sent: the server lost
// its history (it restarted on a new or older database file).
bool history_lost(TiXmlDocument& request, TiXmlDocument& response) {
  const TiXmlElement* sent = xml_child(&request, "ob");
  const TiXmlElement* got = xml_child(&response, "ob");
  long last, time;
  return sent && got && xml_long(sent, "last", &last) && xml_long(got, "time", &time) &&
         time < last;
}

// Every chip and the tempo go out with the next upload, so the players rebuild a board that
// the server lost.
void mark_whole_board() {
  metro_dirty = true;
  for (const auto& entry : mainCircle.chips)
    chip_of_body(entry.second)->updated = ++chip::updated_gen;
}

// A server refused a body as too large: no later part is more than half of it, so the same
// body is never sent again (while it held more than kMinUploadPartBytes).
void narrow_parts(const TiXmlDocument& refused) {
  upload_part_bytes =
      std::max(kMinUploadPartBytes, std::min(upload_part_bytes, xml_compact(refused).size() / 2));
}

// Takes the next threshold and fills request with what changed since the last one, as much
// as one part holds. NOTE: the threshold comes first, so the chips left for a later part,
// stamped anew, lie above it.
// True when it wrote a change.
bool build_upload(TiXmlDocument& request) {
  const unsigned from = upload_update;
  upload_update = ++chip::updated_gen;
  const bool wrote = putDocument(request, from, true, upload_part_bytes);
  // Only the chips left for a later part take a stamp while the request is built.
  parts_left = chip::updated_gen != upload_update || !deadchips.empty();
  return wrote;
}

// A reply: applied by change stamp, or, when it is no board document, what its request carried
// is marked to go out again. True when the next exchange goes at once: an upload in parts goes
// on and the rest waits, or the server has just lost its history and the whole board goes up
// again. NOTE: a server that answers every request from an older revision (a proxy, two
// servers behind one address) would otherwise take the whole board every frame: while the
// replies go on showing a lost history, the whole board goes up once per period.
bool apply_reply(netxml_job& exchange) {
  // NOTE: a reply that shows a lost history moves and re-notes none of the chips on the board
  // (its "del" still drops the creations a full board refused), and the tempo is marked
  // before it applies: a server started again on an older copy of its file answers with the
  // copy's chips and tempo, which would undo what the players did since, and one on a fresh
  // file with its fresh tempo. What goes up again is what the player holds, with the chips
  // it lacks that the reply brings (a chip deleted since the copy was made comes back).
  const bool lost = history_lost(exchange.request, exchange.response);
  if (lost) metro_dirty = true;
  if (!loadDocument(exchange.response, lost ? 0 : upload_update, true)) {
    if (exchange.status == kTooLarge) narrow_parts(exchange.request);
    mark_again(exchange.request);
    return false;
  }
  board_loading = false;
  if (lost) mark_whole_board();
  const bool lost_first = lost && !history_was_lost;
  history_was_lost = lost;
  return lost_first || (!lost && parts_left);
}

}  // namespace

void start_game(bool online) {
  wantClearUi = true;
  display_board = true;
  board_obscured = false;
  board_loading = online;
  if (!online) return;
  // The game starts from the shared board, which the first reply brings: nothing from an
  // earlier game (chips, a tempo set, deletions) may sound here unshared or override it.
  destroy_all_chips();
  deadchips.clear();
  metro_dirty = false;
  xml_update_url = xml_update_url_base + kVersionQuery;
  xml_update_every = 1.0;
  xml_updating = true;
  next_xml_update_fresh = true;
  // NOTE: 0 means "nothing scheduled", so a game started before the first board update
  // (ticks still 0) asks for frame 1 instead.
  const int now = ticks.load(std::memory_order_relaxed);
  next_xml_update_at = now > 0 ? now : 1;
  upload_update = ++chip::updated_gen;
  upload_part_bytes = kUploadPartBytes;
  history_was_lost = false;
  updateCookie.clear();
}

void sync_collect_reply() {
  if (!current_xml_update || !current_xml_update->done.load(std::memory_order_acquire)) return;
  // NOTE: the parts of an upload follow one another at once, however slow the frames are
  // (a full board in software GL draws a few a second); a failed exchange waits the period,
  // and so does a whole board sent again to a server that lost its history once more.
  const bool more_parts = apply_reply(*current_xml_update);
  delete current_xml_update;
  current_xml_update = nullptr;
  if (xml_updating)
    next_xml_update_at = static_cast<int>(ticks.load(std::memory_order_relaxed) +
                                          (more_parts ? 1 : kFramesBetweenExchanges * xml_update_every));
}

void sync_start_exchange() {
  // One exchange at a time: a schedule never overtakes the exchange in flight.
  if (next_xml_update_at == 0 || current_xml_update ||
      next_xml_update_at > ticks.load(std::memory_order_relaxed))
    return;
  next_xml_update_at = 0;
  current_xml_update = new netxml_job(xml_update_url);
  if (next_xml_update_fresh) {
    next_xml_update_fresh = false;
    upload_update = ++chip::updated_gen;
    parts_left = false;
  } else {
    current_xml_update->upload = true;
    // With nothing to report the bare root goes all the same, as a poll.
    build_upload(current_xml_update->request);
  }
  current_xml_update->insert();
}

void go_offline() {
  next_xml_update_at = 0;
  if (current_xml_update && current_xml_update->withdraw()) {
    // Never started: its changes go in the final upload instead, so that leaving and
    // rejoining never leaves exchanges queued behind one another.
    mark_again(current_xml_update->request);
    delete current_xml_update;
  } else if (current_xml_update) {
    job_discard.push_back(current_xml_update);  // it finishes on the worker, unread
  }
  current_xml_update = nullptr;
  if (xml_updating) document_clear_out();
  xml_updating = false;
}

void document_clear_out() {
  if (next_xml_update_fresh) return;  // no exchange has started since going online
  // As many parts as what is unsent takes: each leaves the rest for the next.
  for (;;) {
    auto* upload = new netxml_job(xml_update_url);
    upload->upload = true;
    if (!build_upload(upload->request)) {
      delete upload;  // nothing more unsent
      return;
    }
    job_discard.push_back(upload);
    upload->insert();
  }
}

void AboutToQuit() {
  if (xml_updating) document_clear_out();
  jobs_terminate();
}
