// startup.cpp: start-up, the window and its re-creation, and the orderly exit (main thread).
#include <GL/gl.h>
#include <sys/random.h>  // getrandom: the kernel's random source
#include <unistd.h>      // getpid
#ifdef __GLIBC__
#include <malloc.h>  // malloc_trim
#endif

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "audio/audio.h"
#include "board/board.h"
#include "documents/documents.h"
#include "graphics/graphics.h"
#include "scene/scene.h"
#include "shell/shell.h"

int surfacew = 0;                         // set by sdl_surface_init
int surfaceh = 0;                         // set by sdl_surface_init
double aspect = 0.0;                      // set by sdl_surface_init
unsigned char savedOptions = 0;           // read by sdl_init, flipped by F8, written by Quit
unsigned char* const optWindow = &savedOptions;

namespace {

constexpr const char* kOptionsFile = "controls.obj";

void read_options() {
  char path[kPathSize];
  internalPath(path, kOptionsFile, 0, 0);
  FILE* f = std::fopen(path, "rb");
  if (!f) return;
  if (std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) > 0) {
    std::fseek(f, 0, SEEK_SET);
    unsigned char byte;
    if (std::fread(&byte, 1, 1, f) == 1) savedOptions = byte;
  }
  std::fclose(f);
}

// The program never creates the options file: only an existing resource is rewritten.
void write_options() {
  char path[kPathSize];
  internalPath(path, kOptionsFile, 0, 0);
  FILE* f = std::fopen(path, "wb");
  if (!f) return;
  std::fwrite(&savedOptions, 1, 1, f);
  std::fclose(f);
}

void open_audio() {
  SDL_AudioSpec wanted{};
  wanted.freq = 44100;
  wanted.format = AUDIO_S16SYS;
  wanted.channels = 1;
  wanted.samples = 256;
  wanted.callback = audio_callback;
  wanted.userdata = nullptr;  // the callback then runs on mainCircle
  if (SDL_OpenAudio(&wanted, nullptr) < 0) {
    std::fprintf(stderr, "Couldn't open audio: %s\n", SDL_GetError());
    Quit(1);
  }
}

// A re-creation frees an atlas image and its uploads and makes new ones of the same size, but
// the small records it keeps land in the holes, so the allocator's heap keeps growing by about
// one image a time; its free pages are handed back to the system so the program's resident
// memory stays flat however often the window is re-created.
void give_back_freed_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// NOTE: chip ids come from random(), and two players whose ids coincide share one chip on
// the board server. The seed therefore differs between programs started in the same second:
// the kernel's random source, or when that fails the nanosecond clock mixed with the pid.
unsigned random_seed() {
  unsigned seed = 0;
  if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed))
    return seed;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const auto pid = static_cast<unsigned>(getpid());
  return static_cast<unsigned>(now.tv_nsec) ^ static_cast<unsigned>(now.tv_sec) * 2654435761u ^
         (pid << 16 | pid >> 16);
}

}  // namespace

int SDL_main(int, char**) {
  srandom(random_seed());
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_JOYSTICK) < 0) {
    std::fprintf(stderr, "Unable to initialize SDL: %s\n", SDL_GetError());
    return 1;
  }
  sdl_init();
  initGL();
  program_init();
  Loop();
}

void sdl_init() {
  read_options();
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 1);
  sdl_surface_init(*optWindow);
  open_audio();
  audio_init();
  SDL_PauseAudio(0);
  SDL_EnableUNICODE(1);
  if (SDL_NumJoysticks() >= 1) {
    SDL_JoystickEventState(SDL_ENABLE);
    SDL_JoystickOpen(0);
  }
}

// The window option is carried along but the window is the same whatever its value.
void sdl_surface_init(bool) {
  // Double buffering and a swap interval of 1: SDL sets the interval on the new context when
  // the display supports it (calling glXSwapIntervalSGI behind its back fails under Xvfb).
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_SWAP_CONTROL, 1);
  SDL_Surface* surface = SDL_SetVideoMode(320, 480, 0, SDL_OPENGL);
  if (!surface) {
    std::fprintf(stderr, "Unable to create OpenGL screen: %s\n", SDL_GetError());
    Quit(2);
  }
  aspect = static_cast<double>(surface->h) / static_cast<double>(surface->w);
  surfacew = surface->w;
  surfaceh = surface->h;
  SDL_WM_SetCaption("Orbiloom", nullptr);
}

void initGLBasic() {
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void initGL() {
  initGLBasic();
  display_init(false);
}

// Whether the new window keeps the GL context depends on the platform (SDL keeps it on X11
// when the mode is unchanged); the names are given back first, while they are surely valid,
// so none is ever deleted in a context where its number means another texture.
void recreate_surface(bool windowOption) {
  release_textures();
  sdl_surface_init(windowOption);
  initGL();
  // construct() on a registered image keeps its single entry, so the walk is stable.
  for (auto& entry : texture_slice::reconstruct_registry) entry.second->construct();
  give_back_freed_memory();
}

void Quit(int status) {
  SDL_Quit();
  write_options();
  AboutToQuit();
  std::exit(status);
}
