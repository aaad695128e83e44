// crowd.cpp: the crowd of peers and the timed exchange beside it.
#include "crowd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTrickleEvery = std::chrono::seconds(1);

// True when the server has ended the connection: an end of stream, a reset or a reply.
bool ended(int fd, short events) {
  if (!(events & (POLLIN | POLLHUP | POLLERR))) return false;
  char buf[512];
  return recv(fd, buf, sizeof buf, 0) != -1 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

int ms_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? int(left.count()) : 0;
}

}  // namespace

int open_from(int port, const std::string& from) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &source.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(uint16_t(port));
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 &&
      (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS))
    return fd;
  if (fd >= 0) close(fd);
  return -1;
}

std::string put_request(const std::string& body) {
  return "PUT /update?p=1.0.1-m HTTP/1.0\r\nContent-type: text/xml\r\nContent-length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

crowd::crowd(int port, int addresses, int per_address, bool trickling) : port_(port) {
  for (int a = 0; a < addresses; a++)
    for (int c = 0; c < per_address; c++)
      peers_.push_back({-1, trickling && c % 2 == 1, 0, "127.0.0." + std::to_string(2 + a)});
  thread_ = std::thread([this] { run(); });
}

crowd::~crowd() {
  stop_ = true;
  thread_.join();
  for (peer& p : peers_)
    if (p.fd >= 0) close(p.fd);
}

void crowd::reopen(peer& p) {
  if (p.fd >= 0) {
    close(p.fd);
    reopened_++;
  }
  p.fd = open_from(port_, p.address);
  p.sent = 0;
}

// The next byte of a request head that never ends.
void crowd::trickle(peer& p) {
  static const std::string head = "GET /update HTTP/1.1\r\nHost: x\r\nX-Slow: ";
  const char byte = p.sent < head.size() ? head[p.sent] : 'x';
  if (::send(p.fd, &byte, 1, MSG_NOSIGNAL) == 1) p.sent++;
}

void crowd::run() {
  std::vector<pollfd> fds(peers_.size());
  auto next_trickle = Clock::now();
  while (!stop_.load()) {
    for (size_t i = 0; i < peers_.size(); i++) {
      if (peers_[i].fd < 0) reopen(peers_[i]);
      fds[i] = {peers_[i].fd, POLLIN, 0};
    }
    poll(fds.data(), fds.size(), 20);
    const bool trickling = Clock::now() >= next_trickle;
    if (trickling) next_trickle += kTrickleEvery;
    int open = 0;
    for (size_t i = 0; i < peers_.size(); i++) {
      peer& p = peers_[i];
      if (p.fd < 0) continue;
      if (ended(p.fd, fds[i].revents)) {
        reopen(p);
        continue;
      }
      open++;
      if (trickling && p.trickles) trickle(p);
    }
    held_ = open;
  }
}

timed_reply timed_exchange(int port, const std::string& request, int limit_ms,
                           const std::string& from, size_t bytes_per_second) {
  timed_reply r;
  const auto start = Clock::now();
  const int fd = open_from(port, from);
  if (fd < 0) return r;
  // The bytes the pace allows by now: all of them when there is no pace.
  auto allowed = [&] {
    if (!bytes_per_second) return request.size();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return std::min(request.size(), size_t(seconds * double(bytes_per_second)));
  };
  std::string reply;
  size_t sent = 0;
  const auto give_up = start + std::chrono::milliseconds(limit_ms);
  pollfd p{fd, POLLIN | POLLOUT, 0};
  for (;;) {
    // While paced bytes are still to go, look again every 20 ms for the next ones.
    const bool pacing = bytes_per_second && sent < request.size();
    p.events = POLLIN | (sent < allowed() ? POLLOUT : 0);
    const int ready = poll(&p, 1, pacing ? std::min(20, ms_until(give_up)) : ms_until(give_up));
    if (ready < 0 || (ready == 0 && (!pacing || ms_until(give_up) == 0))) break;
    if (sent < allowed() && (p.revents & POLLOUT)) {
      const ssize_t n = send(fd, request.data() + sent, allowed() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += size_t(n);
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, size_t(n));
    }
  }
  close(fd);
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (std::sscanf(reply.c_str(), "HTTP/1.%*d %d", &r.status) != 1) r.status = 0;
  const size_t length_at = reply.find("ontent-Length: ");
  const size_t body_at = reply.find("\r\n\r\n");
  if (body_at != std::string::npos) r.body = reply.substr(body_at + 4);
  r.whole = length_at != std::string::npos && body_at != std::string::npos &&
            r.body.size() == size_t(std::atol(reply.c_str() + length_at + 15));
  return r;
}
