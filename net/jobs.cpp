// jobs.cpp: the job queue and its worker thread.
#include "net/net.h"

void jobs_init() {}

void jobs_service() {}
