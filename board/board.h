// board.h: the board core: geometry and shape kinds, chips and their change stamps, the two
// bars and their buttons, palette files, the per-frame board update and the board keys.
// Main thread only, except the chip fields the audio thread shares (atomic, relaxed order but
// for a payload's sample, which is published with release order).
#pragma once

#include <SDL.h>
#include <chipmunk/chipmunk.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "board/cpcompat.h"

struct sample_inst;
class subtexture_slice;

// --- Board model and geometry ---

// Kind codes of board shapes: collision type, layer bits and pick mask at once.
enum shape_kind { kind_chip = 1, kind_pick = 2, kind_bar = 4, kind_guide = 8, kind_arm = 16 };

// The owner of a body: 1 a chip, 4 a bar. A body's user data is its owner stored as a
// bodydata* (none for guide points and the hub); read it back through chip_of_body and
// bar_of_body, since a bardata does not start at the same address as its bodydata.
struct bodydata {
  int kind;
};

// One board level: its depth and the Chipmunk space that indexes its shapes.
struct spaceinfo {
  double z;
  cpSpace* space;
};

extern double radx;                    // half-width of the board area (1/aspect after reinit)
extern double rady;                    // half-height of the board area (0.8 after reinit)
extern double radmin;                  // radius of the board circle: min(radx, rady)
extern std::vector<spaceinfo>& spaces;  // the board levels; only level 0 exists
extern cpSpace* uiSpace;               // the interface controls' space; made by program_init
extern int key_off;                    // musical key in semitones, 0 = A; set by the settings
extern bool doPlayFeedback;            // play-on-touch setting
extern bool doLetters;                 // note labels on chips and palette buttons
extern bool do_dupe;                   // the interface bar's copy mode
extern bool do_grid;                   // the interface bar's grid snapping

void program_init();                   // Chipmunk, uiSpace, job worker, board, main menu request
void program_reinit();                 // builds level 0, guides, bars and the hub
void appendLevel(double z);            // appends a board level with a new space
void make_guide(cpVect pos);           // one guide point
void make_arm();                       // the hub at the centre
struct bardata;
void make_bar(cpVect pos, bardata* bar);  // a bar body with its box at pos

// --- Chips ---

// Notes (and sample bases) from files and re-pitching are held within +-kNoteLimit
// semitones, far beyond hearing either way, so that the sums other code forms with a note
// (its hue, the sample base, a re-pitch) stay inside int.
constexpr int kNoteLimit = 1 << 20;
inline int held_note(int64_t note) {
  return static_cast<int>(std::clamp<int64_t>(note, -kNoteLimit, kNoteLimit));
}

// What a chip or a palette button plays. Copyable; note and sample are atomic because the
// audio thread reads a chip's payload while the main thread may re-pitch it or give it a
// sample.
struct chip_payload {
  std::atomic<int> note{0};                  // semitones, 0 = A
  std::atomic<sample_inst*> sample{nullptr};  // none: the square tone
  // With no sample: the name of a sample that no palette here has loaded, as a document gave
  // it (or empty). The chip sounds as the square tone, and documents written here carry the
  // name on unchanged, so that other players and later loads still get their sample. Main
  // thread only: the audio thread never reads it.
  std::string unknown_sample;

  chip_payload() = default;
  chip_payload(int n, sample_inst* s) : note(n), sample(s) {}
  chip_payload(const chip_payload& o)
      : note(o.note.load(std::memory_order_relaxed)),
        sample(o.sample.load(std::memory_order_relaxed)),
        unknown_sample(o.unknown_sample) {}
  // NOTE: the target may be a chip the audio thread is playing, so the sample is published
  // with release order: a strike that reads it (acquire) sees the record whole.
  chip_payload& operator=(const chip_payload& o) {
    note.store(o.note.load(std::memory_order_relaxed), std::memory_order_relaxed);
    sample.store(o.sample.load(std::memory_order_relaxed), std::memory_order_release);
    unknown_sample = o.unknown_sample;
    return *this;
  }

  subtexture_slice* icon() const;  // sample icon, else letter (doLetters), else fcircle[0]
  double h() const;                // hue in degrees: (note + 19) * 6.666666666666666, capped at 300
  bool oversize() const;           // the sample's icon is 17 pixels wide
};

// One note on the board. The audio thread reads payload and time, clears feedback and
// writes struck; everything else is the main thread's.
struct chip : bodydata {
  int id = 0;                            // key in the chip map, document attribute "i"
  chip_payload payload{40, nullptr};     // what it plays
  std::atomic<double> time{0.0};         // cycle position in [0, 1), refreshed every frame
  std::atomic<bool> feedback{false};     // play once now; consumed by the audio thread
  std::atomic<int> struck{0};            // ticks when last struck (strike flash)
  unsigned updated = 0;                  // change stamp

  static unsigned updated_gen;           // generation counter stamping every local change

  chip() : bodydata{kind_chip} {}
};

// The record actually allocated for every chip.
struct guichip : chip {
  std::array<cpShape*, 2> shapes{};  // [0] core circle (kind_chip), [1] pick circle (kind_pick)
  int twistBase = 0;             // the note when a re-pitch started
  bool oversize = false;         // payload.oversize() at creation
};

// Creates a chip at pos and enters it in mainCircle's map; returns its pick shape. An existing
// entry with the same id would be replaced: pass random_chip_id() or a document id that the
// map does not hold.
cpShape* make_chip(cpVect pos, chip_payload payload, bool feedback, int id);

// Chips made together, as a document makes them: each is on the board as it is made, and all
// of them enter mainCircle's map at once, when enter() is called or the batch goes. NOTE: the
// audio thread walks the whole map under its lock every buffer, and a chip entered alone takes
// that lock; a board made chip by chip waits for that walk, which grows with the board, once
// a chip.
class chip_batch {
 public:
  chip_batch() = default;
  chip_batch(const chip_batch&) = delete;
  chip_batch& operator=(const chip_batch&) = delete;
  ~chip_batch();
  // As make_chip without feedback, for an id that neither the map nor the batch holds.
  cpShape* make(cpVect pos, const chip_payload& payload, int id);
  cpBody* find(int id) const;                     // a chip made here, not yet entered, or none
  size_t size() const { return made_.size(); }    // the chips made here, not yet entered
  void reserve(size_t chips) { made_.reserve(chips); }  // room for that many, made at once
  void enter();                                   // enters them; the batch is empty after it

 private:
  std::unordered_map<int, cpBody*> made_;
};

// Destroys the chips of bodies (each once) in one pass over the board, whatever their number;
// the chips left keep the order the board draws them in. unregister takes them out of the
// map, record notes each in deadchips while online. NOTE: never inside a point query or body
// walk of level 0 (the program ends).
void destroy_chips(const std::vector<cpBody*>& bodies, bool unregister, bool record);
// The same for one chip.
void destroy_chip(cpBody* body, bool unregister, bool record);
// Every chip of the map; the map is emptied under its lock, the chips are freed after it.
void destroy_all_chips();
void make_clutter();                   // 16 random square-tone chips ("Play")
double randco();                       // uniform random number in [-1, 1]
double vectToTime(cpVect v);           // cycle position of a board point, clockwise from +x
int random_chip_id();                  // a random id not yet in the chip map
// The system's random() behind one lock (ids and random chips); any thread but the audio
// callback's, which takes no lock but the circle's (the click has a generator of its own).
// Never call ::random() directly.
long board_random();
// Set by the pointer code; every destruction of chips calls it (when set) with the body and
// pick shape of each chip it is about to free, so the drag and the re-pitch drop their
// references to it.
extern void (*on_chip_destroyed)(cpBody* body, cpShape* pick);
void mouseDownOnShape(cpShape* shape, void* data);  // pick callback; data is the kind mask

// The chip that owns body, or none when the body belongs to a bar, a guide or the hub.
inline guichip* chip_of_body(cpBody* body) {
  auto* owner = static_cast<bodydata*>(cpBodyGetUserData(body));
  return owner && owner->kind == kind_chip ? static_cast<guichip*>(owner) : nullptr;
}

// Pick slots shared with the pointer code.
extern cpVect lastClick;               // the query point of the current pick
extern cpShape* draggingMe;            // the shape picked, or none
extern cpVect draggingMeInto;          // query point minus the picked body's position
// The board pick: clears draggingMe, sets lastClick = p and point-queries level 0 with
// mouseDownOnShape; returns draggingMe, the shape of a kind in mask whose body centre is
// nearest p (of shapes at one distance, the one added last, which the board draws on top), or
// none.
cpShape* board_pick(cpVect p, unsigned mask);

// --- Bars and bar buttons ---

// One button of a bar.
class barbutton {
 public:
  subtexture_slice* icon = nullptr;    // atlas image drawn on the button
  unsigned int colour = 0xFFFFFFFF;    // tint, a colour word (bytes R, G, B, A in memory)
  virtual ~barbutton() = default;
  // Called with the pointer's board position; returns the shape to drag, or none.
  virtual cpShape* click(cpVect p);
};

// A bar's data: its buttons, left to right.
struct bardata : bodydata {
  bardata() : bodydata{kind_bar} {}
  virtual ~bardata() = default;
  virtual barbutton* button(int i) = 0;  // the i-th button of the row on show
  virtual int button_count() = 0;        // buttons of the row on show
};

// One row of buttons: the interface bar, and each palette row. Owns its buttons.
struct onebardata : bardata {
  std::vector<barbutton*> buttons;
  ~onebardata() override;
  barbutton* button(int i) override;
  int button_count() override;
};

// The palette: several rows, one on show. Owns its rows.
struct multibardata : bardata {
  std::vector<onebardata*> rows;
  int currentRow = 0;
  ~multibardata() override;
  barbutton* button(int i) override;
  int button_count() override;
};

// A palette note: makes a chip with its payload.
class generator_bb : public barbutton {
 public:
  chip_payload payload;
  explicit generator_bb(chip_payload payload);
  cpShape* click(cpVect p) override;
};

// The arrow at the end of a palette row: shows the next row.
class barop_bb : public barbutton {
 public:
  multibardata* owner;
  explicit barop_bb(multibardata* owner);
  cpShape* click(cpVect p) override;
};

// One of the interface bar's seven buttons: 0 main menu, 1 save, 2 load, 3 reset, 4 copy
// mode, 5 grid snapping, 6 settings.
class ibar_bb : public barbutton {
 public:
  int index;
  explicit ibar_bb(int index);
  cpShape* click(cpVect p) override;  // the button's action; never a chip to drag
};

// The bar data that owns body, or none when the body is not a bar's.
inline bardata* bar_of_body(cpBody* body) {
  auto* owner = static_cast<bodydata*>(cpBodyGetUserData(body));
  return owner && owner->kind == kind_bar ? static_cast<bardata*>(owner) : nullptr;
}

extern multibardata* last_inventory;   // the palette bar's data; set by make_all_bars
extern onebardata* interface_bar;      // the interface bar's data; set by make_all_bars
void make_all_bars();                  // palette, interface bar, palette rows, seven ibar_bb

// --- Palette files ---
// Reads one palette file into bar's rows; true when at least one note button was read.
bool bar_populate(multibardata* bar, std::string name, bool internal);
// The largest palette file read: an entry takes 20 to 80 bytes, so this holds some 200,000
// note buttons; every ".xml" of the working directory is tried, and a bigger one is skipped.
constexpr size_t kPaletteMaxBytes = size_t{16} << 20;
void populate_all(multibardata* bar);  // every ".xml" of the working directory, resource copy

// --- Board update and board keys ---
extern std::atomic<int> ticks;         // frame counter; advanced by program_update
void program_update();                 // ticks, re-hash, chip times, sync, job service
void program_eventkey(SDL_Event& event);  // Up/Down palette rows, 1..8 load slots
