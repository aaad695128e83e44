// sync.cpp: the online sync (main thread).
#include "documents/documents.h"

bool xml_updating = false;  // set when going online, cleared by the main-menu button

void AboutToQuit() {}
