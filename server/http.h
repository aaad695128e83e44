// http.h: the board server's HTTP side: one libmicrohttpd daemon that serves the board at
// "/update" with its limits and time-outs. Started and stopped by the main thread (or a test);
// requests are answered on the daemon's one thread and applied on the board's own thread,
// long bodies read on a small pool of threads (server/http.cpp says how).
#pragma once

#include <cstddef>
#include <string>

struct sockaddr;

struct server_options {
  int port = 8888;                      // 0 asks for any free port (see server_port)
  std::string bind;                     // IPv4 or IPv6 address to listen on; empty: any IPv4
  std::string db = "board.db";          // the SQLite file that holds the board
  unsigned threads = 4;                 // the threads that read long bodies
  unsigned connection_timeout = 10;     // seconds a connection may stay silent before it is closed
  unsigned request_deadline = 30;       // seconds a request may take to arrive whole
  // Connections at once (fewer when the descriptor limit allows fewer): each holds up to 32 KiB
  // of request head. Beyond it, room is made from the client address that holds the most.
  unsigned connection_limit = 8192;
  // Connections at once from one client address (see address_key); more are closed at once.
  unsigned address_limit = 32;
  size_t body_budget = 64u << 20;       // request body bytes held at once
  size_t address_body_budget = 8u << 20;  // of them, what one client address may hold
  size_t reply_budget = 256u << 20;     // reply bytes waiting to be sent at once
  size_t address_reply_budget = 32u << 20;  // of them, what one client address may hold
};

// What the limits of one client address count by, as a string of bytes: an IPv4 address as
// itself (an IPv4-mapped IPv6 address as that IPv4 address), any other IPv6 address by its
// first 64 bits, since a peer is given a whole /64 at once. Empty for other families.
std::string address_key(const sockaddr* address);

// Opens the store and starts serving. False, with a message in error, when the store cannot
// be opened, the address does not parse or the port cannot be bound (one server per port).
bool server_start(const server_options& options, std::string& error);
// The port the daemon listens on (the chosen one when options.port was 0).
int server_port();
// Stops the daemon at once and closes the store: the apply in progress finishes, and the
// requests not yet applied are closed unanswered.
void server_stop();
// The request body bytes the running server holds now, against its budget (0 when none runs).
size_t server_body_held();
