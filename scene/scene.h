// scene.h: scene drawing: preparing the scene at start and after every window re-creation
// (sizes, font, atlases, sprite tables) and drawing each frame. Main thread only.
#pragma once

#include <chipmunk/chipmunk.h>

#include "graphics/graphics.h"

extern double glPixel;                 // one window pixel in board units, 2 / window height
extern double chipSize;                // drawn radius of a chip
extern double chipSizePlus;            // drawn radius of an oversize chip
extern texture_slice* interface_atlas; // the whole image of atlas "interface-1.png"
extern subtexture_slice* fcircle[3];   // chip circle, hub layers
extern subtexture_slice* finter[7];    // interface-bar icons by button index
extern subtexture_slice* falter[13];   // alternative icons; only [4] and [5] are used
extern subtexture_slice* farrow;       // the arrow that ends every palette row
extern subtexture_slice* fletter[12];  // note letters by note mod 12
extern const char* lettername[12];     // atlas names of the note letters
extern quadpile _scratch;              // this frame's sprite quads (stride 20)
extern linepile _scratch_lines;        // this frame's lines (stride 12)
extern pile _scratch_points;           // this frame's grid points (stride 8)
extern int pushed;                     // quads pushed into _scratch this frame
extern int pushed_lines;               // lines pushed into _scratch_lines this frame
extern int pushed_points;              // points pushed into _scratch_points this frame
extern cpVect metro_at_drawn;          // tip of the tempo handle as last drawn
extern bool display_board;             // the board is drawn (main menu clears it)
extern bool board_obscured;            // a settings/slot/overwrite/export screen veils the board
extern bool board_loading;             // the first server reply is still awaited
extern bool metro_special_happening;   // the tempo handle is held

// Prepares the scene: cache unset, sizes, font, atlases, sprite tables, clear colour; run by
// initGL at start and after every window re-creation. The argument has no effect.
void display_init(bool);
void display();                        // draws one frame; leaves the board projection set

// Empties the three batches, then, while display_board is set, fills them with every board
// shape and with the arm and tempo handle (writing metro_at_drawn). No GL call.
void display_fill_batches();
// Pushes what one board shape looks like into the batches; the callback of the walk over a
// level's shapes (level is not used).
void display_object(void* shape, void* level);
// Pushes one sprite quad centred on (x, y) with half-side r, tinted with hue (degrees) and
// saturation at full value; adds 1 to pushed. Nothing is pushed without an icon.
void simpleDrawSprite(double x, double y, double r, double hue, double sat,
                      subtexture_slice* icon);
void display_points();                 // draws the grid points collected this frame
