// loop.cpp: the frame loop with its pacing, and the routing of every SDL event (main thread).
#include <cstdint>

#include "board/board.h"
#include "graphics/graphics.h"
#include "interface/interface.h"
#include "scene/scene.h"
#include "shell/shell.h"

uint32_t sdlTime = 0;       // the clock at the top of this pass
uint32_t lastSdlTime = 0;   // the clock at the top of the pass that drew the last frame
int32_t sinceLastFrame = 0; // their difference, modulo 2^32

namespace {

constexpr SDLMod kAltKeys = static_cast<SDLMod>(KMOD_LALT | KMOD_RALT);

SDL_Event centre_button_event(Uint8 type, Uint8 button) {
  SDL_Event wheel{};
  wheel.type = type;
  wheel.button.type = type;
  wheel.button.which = 0;
  wheel.button.button = button;
  wheel.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  wheel.button.x = static_cast<Uint16>(surfacew / 2);
  wheel.button.y = static_cast<Uint16>(surfaceh / 2);
  return wheel;
}

// Alt+Up / Alt+Down: a wheel press at the window centre, straight to the board's pointer.
// Over no chip that press begins a twist that only a release ends, and a key sends none: the
// release a real wheel notch brings ends it, or the next press on the board would go to it.
void synthetic_wheel(Uint8 button) {
  SDL_Event press = centre_button_event(SDL_MOUSEBUTTONDOWN, button);
  program_eventmouse(press);
  if (!is_righting) return;
  SDL_Event release = centre_button_event(SDL_MOUSEBUTTONUP, button);
  program_eventmouse(release);
}

void route_key_press(SDL_Event& event) {
  const SDLKey sym = event.key.keysym.sym;
  // NOTE: the modifiers as the key event carries them: a quick tap's Alt release is often
  // already read (and the live state cleared) by the time its arrow is routed.
  const bool alt = (event.key.keysym.mod & kAltKeys) != 0;
  if (alt && sym == SDLK_UP) {
    synthetic_wheel(SDL_BUTTON_WHEELUP);
  } else if (alt && sym == SDLK_DOWN) {
    synthetic_wheel(SDL_BUTTON_WHEELDOWN);
  } else if (KeyboardControl::focus) {
    KeyboardControl::focus->key(event.key.keysym.unicode, sym);
  } else if (sym == SDLK_ESCAPE) {
    if (!back_out_of_screen()) BackOut();
  } else if (sym == SDLK_F8) {
    *optWindow ^= 1;
    recreate_surface(*optWindow);
  } else {
    program_eventkey(event);
  }
}

// A press goes to the controls under the pointer first; the board gets what none took.
void route_mouse_press(SDL_Event& event) {
  goOrtho();
  offer_press_to_controls(screenToGL(event.button.x, event.button.y, 0.0), event.button.button);
  if (!clickConnected) program_eventmouse(event);
}

}  // namespace

// The screen on show goes first, so that nothing of it is left behind at exit.
void BackOut() {
  wantClearUi = true;
  want = 0;
  program_interface();
  Quit(0);
}

void program_eventjoy(SDL_Event&) {}

void route_event(SDL_Event& event) {
  clickConnected = false;
  switch (event.type) {
    case SDL_QUIT: BackOut();
    case SDL_KEYUP: program_eventkey(event); break;
    case SDL_KEYDOWN: route_key_press(event); break;
    case SDL_JOYAXISMOTION:
    case SDL_JOYHATMOTION:
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: program_eventjoy(event); break;
    case SDL_MOUSEBUTTONDOWN:
      if (!is_sideways_scroll(event.button.button)) route_mouse_press(event);
      break;
    case SDL_MOUSEBUTTONUP:
      if (!is_sideways_scroll(event.button.button)) program_eventmouse(event);
      break;
    case SDL_MOUSEMOTION: program_eventmouse(event); break;
    default: break;
  }
  if (clickConnected) program_interface();
}

// A frame at most once per 13 ms; a sleep while one is far from due; with 11 or 12 ms gone
// the pass only polls events.
pass_action frame_pacing(int32_t since) {
  if (since > 12) return pass_draw;
  if (since <= 10) return pass_sleep;
  return pass_poll;
}

void Loop() {
  program_interface();
  for (;;) {
    sdlTime = SDL_GetTicks();
    sinceLastFrame = static_cast<int32_t>(sdlTime - lastSdlTime);
    switch (frame_pacing(sinceLastFrame)) {
      case pass_draw:
        display();
        SDL_GL_SwapBuffers();
        program_update();
        lastSdlTime = sdlTime;
        break;
      case pass_sleep: SDL_Delay(static_cast<Uint32>(11 - sinceLastFrame)); break;
      case pass_poll: break;
    }
    SDL_Event event;
    while (SDL_PollEvent(&event)) route_event(event);
  }
}
