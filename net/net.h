// net.h: background jobs (one worker thread and its queue) and the HTTP/1.0 transport.
#pragma once

void jobs_init();                      // starts the worker thread (main thread, once)
void jobs_service();                   // frees finished fire-and-forget jobs (once a frame)
