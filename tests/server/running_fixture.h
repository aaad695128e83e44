// running_fixture.h: what the tests of the running board server use: the server started in
// this process on 127.0.0.1 with an ephemeral port, exchanges through the project's own HTTP
// client, and raw peers for what the client never sends.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/http.h"
#include "server_fixture.h"
#include "server_program.h"

// What the client got: the status (or its negative error code) and a 200 reply's body.
struct client_reply {
  int status = 0;
  std::string body;
};

// One exchange with the board at 127.0.0.1:port through the client: a GET when put is false.
client_reply exchange(int port, bool put, const std::string& body = "");

// Everything the far end of the socket fd sends until it closes, within ms milliseconds.
std::string read_until_closed(int fd, int ms);

// A peer that speaks raw bytes. Every wait is bounded; a peer closes with the object.
class raw_peer {
 public:
  // Connects from the address `from` (check connected()): peers that crowd the server stand
  // on 127.0.0.2, beside the player on 127.0.0.1. A receive_buffer in bytes keeps the
  // kernel from taking much of a reply that the peer has not read.
  explicit raw_peer(int port, const char* from = "127.0.0.1", int receive_buffer = 0);
  ~raw_peer();
  raw_peer(const raw_peer&) = delete;
  raw_peer& operator=(const raw_peer&) = delete;
  bool connected() const { return fd_ >= 0; }
  bool send(const std::string& bytes);     // false when the server has closed or reset
  // Everything the server sends until it closes, within ms milliseconds.
  std::string read_all(int ms);
  // What the server sends until it has sent `text`, within ms milliseconds.
  std::string read_until(const std::string& text, int ms);
  // Everything the server sends until it closes, within ms milliseconds, read at most `step`
  // bytes every pause_ms milliseconds.
  std::string read_slowly(size_t step, int pause_ms, int ms);
  // True when the server closes the connection within ms milliseconds.
  bool closed_within(int ms);

 private:
  int fd_ = -1;
};

// The status of a raw reply ("HTTP/1.1 413 ..." gives 413), or 0 when there is none.
int status_of(const std::string& raw_reply);

// The board server started in this process for one test, on its own board file.
class RunningServer : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  void TearDown() override { server_stop(); }
  // (Re)starts with options; the port and the board file are the fixture's own.
  void start(server_options options = server_options());
  client_reply get() { return exchange(port_, false); }
  client_reply put(const std::string& body) { return exchange(port_, true, body); }

  scratch_folder folder_;
  int port_ = 0;
};
