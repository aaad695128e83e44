// net_internal.h: the HTTP client's inner steps, for net/ and the tests that drive them
// directly (worker thread, like the rest of the client), and the undoing of a quit's wait.
#pragma once

#include "net/net.h"

// Starts one request: the reply's head may take http_max_head bytes from now on. http_query
// calls it first.
void http_begin_request();
// Opens a connection to the parsed host and port, sends the request head (and the body when
// data is given and length is non-zero) and reads the status line. The status, or a negative
// code; with query_keep_open the connection stays open in *fd for the caller to read and close.
int http_query(const char* command, char* path, const char* extra_headers, querymode mode,
               const char* data, int length, int* fd);
// Reads one line of at most max bytes into buf (max + 1 bytes), dropping CR and the ending LF.
// The number of bytes consumed, or minus that number when the connection failed or closed first.
int http_read_line(int fd, char* buf, int max);
// Reads and scans the status line: the status (0 to 999), -6 (unreadable) or -7 (no match).
int http_read_status(int fd);
// Reads the header lines and the body of a 200 reply (the connection stays open): 200, or
// -6, -9, -10 or -11 as http_get gives them.
int http_read_body(int fd, char** data, int* length);

// Undoes what jobs_terminate leaves behind (main thread): no quit deadline, and a worker that
// takes jobs again. A program quits once; a test program quits in many tests, and each of them
// must start with the worker as jobs_init left it.
void jobs_reopen();
