// shell.h: the application shell: start-up, the frame loop, event routing, quitting,
// resource and working-directory paths, and the one-byte options file. Main thread only.
#pragma once

#include <SDL.h>
#include <cstdint>
#include <string>

// --- Window and options (start-up, window and shutdown) ---
extern int surfacew;                  // window width in pixels (320); set by sdl_surface_init
extern int surfaceh;                  // window height in pixels (480); set by sdl_surface_init
extern double aspect;                 // window height / width (1.5); set by sdl_surface_init
extern unsigned char savedOptions;    // the options byte, the whole content of "controls.obj"
extern unsigned char* const optWindow;  // the window option: points at savedOptions; F8 flips bit 0

int SDL_main(int argc, char** argv);  // program entry: returns 1 only when SDL cannot start
void sdl_init();                      // options byte, window, audio device, Unicode keys, joystick
void sdl_surface_init(bool windowOption);  // (re)creates the 320 x 480 GL window; Quit(2) on failure
void initGLBasic();                   // blending: source alpha, one minus source alpha
void initGL();                        // initGLBasic, then the scene preparation
void recreate_surface(bool windowOption);  // F8: new window, scene again, every texture re-uploaded
[[noreturn]] void Quit(int status);   // SDL down, options byte written, final upload, exit(status)

// --- Frame loop and event routing ---
extern uint32_t sdlTime;              // clock at the top of the current pass (ms)
extern uint32_t lastSdlTime;          // clock at the top of the pass that drew the last frame
extern int32_t sinceLastFrame;        // sdlTime - lastSdlTime, modulo 2^32, as a signed value

// What one pass of the loop does, given the milliseconds since the last drawn frame.
enum pass_action { pass_draw, pass_sleep, pass_poll };
pass_action frame_pacing(int32_t since);

[[noreturn]] void Loop();             // paces frames and routes every SDL event; never returns
[[noreturn]] void BackOut();          // Esc with no screen to leave, a quit: frees it, Quit(0)
void route_event(SDL_Event& event);   // one event through the routing rules (steps 1 to 7)
void program_eventjoy(SDL_Event& event);  // joystick events: ignored

// --- File paths ---
constexpr int kPathSize = 512;        // every path buffer holds 511 characters plus the NUL

// Working-directory file: formats `format` with a and b into dst (NUL-padded, cut at 511).
void userPath(char* dst, const char* format, int a, int b);
// Resource file: the absolute path of the formatted name among the resources, or "" with
// "NOT FOUND <name>" printed on standard output when there is no such resource.
void internalPath(char* dst, const char* format, int a, int b);
// The same lookup for a name taken literally (never used as a format).
void internalPathLiteral(char* dst, const char* name);
// The folder searched for resources: $ORBILOOM_RESOURCES, else "resources" beside the
// executable, else the installed data folder.
std::string resource_folder();
