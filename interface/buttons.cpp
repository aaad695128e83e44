// buttons.cpp: the menu screens' own buttons: save and load slots and the WAV export, both with
// the overwrite question, and every other action (play, online, join, settings, cancel), and
// where a screen goes when it closes (main thread).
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
  close_screen();
}

const std::string& field_text(void* field) { return static_cast<TextControl*>(field)->label; }

// The overwrite screen asks about `path`, shown as `name`.
void ask_overwrite(const std::string& path, const std::string& name, bool wav) {
  want = 5;
  diskTarget = path;
  diskTargetName = name;
  diskTargetWav = wav;
  wantClearUi = true;
}

// One cycle of the board into the file the field names, taken literally; a name already taken
// asks first. The screen closes whether or not the file could be written.
void export_wav(void* field) {
  const std::string name = field_text(field).substr(0, kLongestName);
  if (name_taken(name)) {
    ask_overwrite(name, name, true);
    return;
  }
  wav_write(name.c_str());
  close_screen();
}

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
    diskDirection = save;
    ask_overwrite(path, "save " + label, false);
    return;
  }
  // Failures are silent: a slot that cannot be written or read leaves things as they were.
  if (save) {
    save_board_file(path);
  } else {
    load_board_file(path);
  }
  close_screen();
}

void close_screen() {
  wantClearUi = true;
  board_obscured = false;
  want = screen_behind;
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
    case MISC_CANCEL: close_screen(); break;
    case MISC_SAVE_WAV: export_wav(data); break;
    case MISC_REPLACE_WAV:
      wav_write(diskTarget.c_str());
      close_screen();
      break;
    case MISC_EXPORT_WAV:
      wantClearUi = true;
      want = 6;
      break;
  }
}
