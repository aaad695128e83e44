// keep_libraries.cpp: a library that the leak test preloads into the program under test: it
// stands in front of dlclose and keeps every library loaded until the process ends. Mesa
// unloads its GL driver when the display closes at quit; the driver's globals then no longer
// count as roots for the leak check that runs after, and what it still holds would be
// reported as leaked with no module to name it by.
extern "C" int dlclose(void*) { return 0; }
