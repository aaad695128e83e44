// running_fixture.cpp: the in-process server, client exchanges, raw peers and the server
// program as a child, for the tests of the running board server.
#include "running_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "net/net.h"

// Builds a URL for the board's path and hands it to the project's HTTP client; a negative status
// from http_parse_url is returned as it is, with no exchange. The body is kept only for a 200 with
// data, and both buffers the client filled are released with std::free.
client_reply exchange(int port, bool put, const std::string& body) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/update?p=1.0.1-m";
  char* path = nullptr;
  client_reply r;
  r.status = http_parse_url(url.data(), &path);
  if (r.status < 0) return r;
  char* data = nullptr;
  int length = 0;
  r.status = put ? http_putget(path, body.data(), int(body.size()), 0, "text/xml", &data,
                               &length, nullptr)
                 : http_get(path, &data, &length, nullptr);
  if (r.status == 200 && data) r.body.assign(data, size_t(length));
  std::free(data);
  std::free(path);
  return r;
}

raw_peer::raw_peer(int port, const char* from, int receive_buffer) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  // The receive buffer is set while the socket is still unconnected, before connect().
  if (fd_ >= 0 && receive_buffer)
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  // If `from` is not a valid IPv4 address, inet_pton leaves the source address zeroed, so the bind
  // takes any local address; the source port of 0 lets the kernel choose one.
  inet_pton(AF_INET, from, &source.sin_addr);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  // Any failure to bind or connect closes the socket and leaves fd_ at -1, which is what
  // connected() reports.
  if (fd_ >= 0 && (bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
                   connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)) {
    close(fd_);
    fd_ = -1;
  }
}

raw_peer::~raw_peer() {
  if (fd_ >= 0) close(fd_);
}

bool raw_peer::send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // The loop resends whatever a partial send left over. MSG_NOSIGNAL turns a peer that has
    // closed into an error return instead of SIGPIPE, and a return of 0 also ends the loop as a
    // failure.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

std::string read_until_closed(int fd, int ms) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  pollfd p{fd, POLLIN, 0};
  char buf[4096];
  // Each poll waits only for the time left before the deadline. With ms = 0 this takes just the
  // bytes already waiting, which is how polls_beside_long peeks without blocking.
  while (poll(&p, 1, ms_left(deadline)) > 0) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

std::string raw_peer::read_all(int ms) { return read_until_closed(fd_, ms); }

std::string raw_peer::read_until(const std::string& text, int ms) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  pollfd p{fd_, POLLIN, 0};
  char buf[4096];
  // The search covers everything read so far, so a `text` split across two reads is still found;
  // bytes after it may also be returned.
  while (got.find(text) == std::string::npos && poll(&p, 1, ms_left(deadline)) > 0) {
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

std::string raw_peer::read_slowly(size_t step, int pause_ms, int ms) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  pollfd p{fd_, POLLIN, 0};
  std::vector<char> buf(step);
  while (poll(&p, 1, ms_left(deadline)) > 0) {
    const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    got.append(buf.data(), size_t(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
  return got;
}

bool raw_peer::closed_within(int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  pollfd p{fd_, POLLIN, 0};
  char buf[4096];
  while (poll(&p, 1, ms_left(deadline)) > 0) {
    // Pending data is read and dropped; only a recv of 0 or an error counts as closed.
    if (recv(fd_, buf, sizeof buf, 0) <= 0) return true;
  }
  return false;
}

int status_of(const std::string& raw_reply) {
  int status = 0;
  // "HTTP/1.0 200 OK" gives 200; an empty reply or one not starting with "HTTP/1." gives 0.
  return std::sscanf(raw_reply.c_str(), "HTTP/1.%*d %d", &status) == 1 ? status : 0;
}

void RunningServer::start(server_options options) {
  // These three fields are always overwritten, so a caller's values for them never reach the
  // server. ASSERT_TRUE returns from start() on failure, leaving port_ as it was.
  options.port = 0;
  options.bind = "127.0.0.1";
  options.db = folder_.file("board.db");
  std::string error;
  ASSERT_TRUE(server_start(options, error)) << error;
  port_ = server_port();
}
