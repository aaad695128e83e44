// scripted_server.cpp: the client tests' scripted HTTP server (its own thread per server).
#include "scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

using steady = std::chrono::steady_clock;

// The stop flag is read once per slice, so a stopping server ends every wait in this file within
// about this long.
constexpr int kSliceMs = 20;        // how often a waiting script looks at the stop flag
constexpr int kScriptBoundMs = 30000;  // no script step waits longer than this

int ms_since(steady::time_point start) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start).count());
}

// The value of a "Content-length:" header in head (any case), or 0.
size_t content_length(const std::string& head) {
  // The header name is matched on a lowercased copy, so "Content-Length:" and "CONTENT-LENGTH:"
  // count alike.
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The leading newline makes the name match only at the start of a header line; 16 below is this
  // needle's length, and strtoul skips the spaces after the colon, so "\r\nContent-Length: 5"
  // gives 5, and a missing or non-numeric value gives 0.
  const size_t at = lower.find("\ncontent-length:");
  return at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 16, nullptr, 10);
}

}  // namespace

// The condition is tested before any sleep, so one that already holds returns true at once; the
// total wait can exceed ms by one sleep plus one call of cond.
bool eventually(const std::function<bool()>& cond, int ms) {
  const auto start = steady::now();
  while (!cond()) {
    if (ms_since(start) > ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// --- Connection ---

std::string Connection::read_until_blank_line() {
  std::string got;
  const auto start = steady::now();
  while (got.find("\r\n\r\n") == std::string::npos && !server_->stopping() &&
         ms_since(start) < kScriptBoundMs) {
    pollfd p{fd_, POLLIN, 0};
    // A poll timeout only loops back, so the stop flag and the bound are checked again every
    // slice.
    if (poll(&p, 1, kSliceMs) <= 0) continue;
    char c;
    // One byte at a time, so that nothing after the blank line is taken.
    if (recv(fd_, &c, 1, 0) != 1) break;
    got += c;
  }
  return got;
}

std::string Connection::read_head() {
  std::string head = read_until_blank_line();
  server_->record(head);
  return head;
}

std::string Connection::read_request() {
  std::string request = read_until_blank_line();
  // With no length header, want equals the head's size and the body loop never runs.
  const size_t want = request.size() + content_length(request);
  const auto start = steady::now();
  std::vector<char> buf(1 << 16);
  while (request.size() < want && !server_->stopping() && ms_since(start) < kScriptBoundMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, kSliceMs) <= 0) continue;
    // The read is capped at the bytes still owed, so nothing past this body is taken from the
    // socket.
    const ssize_t n = recv(fd_, buf.data(), std::min(buf.size(), want - request.size()), 0);
    if (n <= 0) break;
    request.append(buf.data(), static_cast<size_t>(n));
  }
  // A request cut short by a close, a stop or the bound is still recorded as it stands.
  server_->record(request);
  return request;
}

bool Connection::send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE in
    // the test process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void Connection::reset() {
  // Lingering on with a zero timeout makes close send a reset instead of an orderly end.
  linger hard{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd_);
  // With fd_ at -1, serve does not close the descriptor a second time.
  fd_ = -1;
}

void Connection::wait_for_close() {
  while (pause(kSliceMs)) {
  }
}

bool Connection::pause(int ms) {
  const auto start = steady::now();
  while (!server_->stopping()) {
    const int left = ms - ms_since(start);
    if (left <= 0) return true;
    pollfd p{fd_, POLLIN, 0};
    // Data that arrives during a pause is read and discarded; a read of 0 bytes means the peer
    // closed.
    if (poll(&p, 1, std::min(left, kSliceMs)) > 0) {
      char buf[4096];
      if (recv(fd_, buf, sizeof buf, 0) <= 0) return false;
    }
  }
  return false;
}

// --- ScriptedServer ---

ScriptedServer::ScriptedServer(Script script) : script_(std::move(script)) {
  // Port 0 lets the kernel choose a free port, which getsockname then reads back into port_.
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = 0;
  bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
  listen(listener_, 16);
  socklen_t size = sizeof at;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
  port_ = ntohs(at.sin_port);
  // The thread starts only after port_ is set and the listener is listening.
  thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
  // The flag is set before the join, so a script blocked in any Connection wait returns and the
  // thread can finish; the listener is closed only after that.
  stop_.store(true);
  thread_.join();
  close(listener_);
}

std::string ScriptedServer::url(const std::string& rest) const {
  return "http://127.0.0.1:" + std::to_string(port_) + rest;
}

std::vector<std::string> ScriptedServer::requests() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return requests_;
}

void ScriptedServer::record(const std::string& request) {
  std::lock_guard<std::mutex> guard(mutex_);
  requests_.push_back(request);
}

void ScriptedServer::serve() {
  while (!stop_.load()) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, kSliceMs) <= 0) continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    connections_.fetch_add(1);
    Connection connection(this, fd);
    // Scripts run on the server thread one at a time, so the next connection is accepted only
    // after this script returns; connections_ is counted before it runs.
    script_(connection);
    if (connection.fd() >= 0) close(connection.fd());
  }
}
