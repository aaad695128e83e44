// main.cpp: the process entry on Linux, where no desktop start-up glue calls SDL_main.
// The working directory stays the one the program was started in.
#include "shell/shell.h"

int main(int argc, char** argv) { return SDL_main(argc, argv); }
