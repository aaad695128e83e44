// buttons.cpp: the menu screens' own buttons: save and load slots with the overwrite question,
// and every other action (play, online, join, settings, cancel, WAV export) (main thread).
#include <cmath>
#include <cstdio>

#include "audio/audio.h"
#include "board/board.h"
#include "documents/documents.h"
#include "interface/interface.h"
#include "scene/scene.h"

namespace {

constexpr size_t kLongestName = 511;  // a typed file name is cut to this many characters

bool file_exists(const std::string& path) {
  FILE* fp = std::fopen(path.c_str(), "r");
  if (!fp) return false;
  std::fclose(fp);
  return true;
}

// The screen closes and the board shows again.
void back_to_board() {
  wantClearUi = true;
  board_obscured = false;
}

// A new key or "Labels" setting reads the palette files again, so the palette's notes follow
// the key and its icons the labels; the current row index is kept.
void reload_palette() {
  if (!last_inventory) return;
  for (onebardata* row : last_inventory->rows) delete row;
  last_inventory->rows.clear();
  populate_all(last_inventory);
}

void apply_settings() {
  const int key = static_cast<int>(std::trunc(settKey->value + 0.5));
  if (key != key_off || settLetters->checked != doLetters) {
    key_off = key;
    doLetters = settLetters->checked;
    reload_palette();
  }
  doPlayFeedback = settAdvertise->checked;
  back_to_board();
}

const std::string& field_text(void* field) { return static_cast<TextControl*>(field)->label; }

}  // namespace

FileButton::FileButton(std::string text, std::string file, bool saves, bool noCheck)
    : ControlBase(std::move(text), true), path(std::move(file)), save(saves) {
  if (noCheck) return;
  const bool exists = file_exists(path);
  if (save) {
    lit = confirm = exists;
  } else {
    enabled = exists;
  }
}

void FileButton::click() {
  if (!enabled) return;
  if (confirm) {
    want = 5;
    diskDirection = save;
    diskTarget = path;
    diskTargetName = "save " + label;
    wantClearUi = true;
    return;
  }
  // Failures are silent: a slot that cannot be written or read leaves things as they were.
  if (save) {
    save_board_file(path);
  } else {
    load_board_file(path);
  }
  back_to_board();
}

MiscButton::MiscButton(std::string text, MiscButtonType kind, void* field)
    : ControlBase(std::move(text), true), type(kind), data(field) {}

void MiscButton::click() {
  switch (type) {
    case MISC_PLAY:
      make_clutter();
      start_game(false);
      break;
    case MISC_ONLINE:
      if (SDL_GetModState() & KMOD_CTRL) {
        wantClearUi = true;
        want = 2;
      } else {
        start_game(true);
      }
      break;
    case MISC_JOIN:
      xml_update_url_base = field_text(data);
      start_game(true);
      break;
    case MISC_SAVE_SETTINGS: apply_settings(); break;
    case MISC_CANCEL: back_to_board(); break;
    case MISC_SAVE_WAV: break;
    case MISC_EXPORT_WAV:
      wantClearUi = true;
      want = 6;
      break;
  }
}
