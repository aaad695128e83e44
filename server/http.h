// http.h: the board server's HTTP side: one libmicrohttpd daemon that serves the board at
// "/update" with its limits and time-outs. Started and stopped by the main thread (or a test);
// every request is answered on the daemon's one internal thread, which alone uses the store.
#pragma once

#include <cstddef>
#include <string>

struct server_options {
  int port = 8888;                      // 0 asks for any free port (see server_port)
  std::string bind;                     // IPv4 or IPv6 address to listen on; empty: any IPv4
  std::string db = "board.db";          // the SQLite file that holds the board
  unsigned connection_timeout = 10;     // seconds a connection may stay silent before it is closed
  unsigned connection_limit = 512;      // connections at once; more are refused at accept
  size_t body_budget = 64u << 20;       // request body bytes held at once; beyond it: 503
};

// Opens the store and starts serving. False, with a message in error, when the store cannot
// be opened, the address does not parse or the port cannot be bound.
bool server_start(const server_options& options, std::string& error);
// The port the daemon listens on (the chosen one when options.port was 0).
int server_port();
// Stops the daemon (the request being answered finishes first) and closes the store.
void server_stop();
