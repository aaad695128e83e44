// documents.h: board documents (save slots and the server exchange) and the online sync.
// Main thread only.
#pragma once

extern bool xml_updating;              // the program is online

void AboutToQuit();                    // at quit: queue the final upload, wait for the jobs
