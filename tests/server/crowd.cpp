// crowd.cpp: the crowds of peers, the probes and the timed exchange beside them, and the board
// seeded and read back.
#include "crowd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLoopEvery = std::chrono::milliseconds(20);  // a crowd's longest wait in poll
constexpr auto kReadEvery = std::chrono::seconds(1);        // a slow reader's pace
constexpr auto kProbeEvery = std::chrono::milliseconds(500);
constexpr size_t kSeedBodyBytes = 3u << 20;                 // under the server's 4 MiB a body
constexpr int kBoardReplyLimitMs = 10000;
// Each reply of board_of brings up to 16,000 chips, and a board holds 20,000 at most.
constexpr int kMostBoardReplies = 20;
constexpr size_t kFirstSegment = 1460;                       // a TCP segment's bytes on Ethernet

// A request head that never ends, for a peer to trickle.
const std::string kTrickledRequest =
    "GET /update HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(4096, 'x');

int ms_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? int(left.count()) : 0;
}

// The bytes of its request a peer sends on each connection: all but those withheld.
size_t to_send(const peer_plan& plan) {
  return plan.request.size() - std::min(plan.withheld, plan.request.size());
}

// The value of the first attribute `name` in a document, or "".
std::string attribute(const std::string& document, const std::string& name) {
  const size_t at = document.find(" " + name + "=\"");
  if (at == std::string::npos) return std::string();
  const size_t from = at + name.size() + 3;
  const size_t to = document.find('"', from);
  return to == std::string::npos ? std::string() : document.substr(from, to - from);
}

// The ids of the chips a reply's "set" holds (its "del" aside).
std::set<int> set_ids(const std::string& reply) {
  const size_t del = reply.find("<del");
  std::set<int> ids;
  for (size_t at = reply.find(" i=\""); at < del; at = reply.find(" i=\"", at + 1))
    ids.insert(std::atoi(reply.c_str() + at + 4));
  return ids;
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

// --- The crowd ---

crowd::crowd(int port, int addresses, int per_address, bool trickling) : port_(port) {
  plans_.push_back(peer_plan{});
  plans_.push_back(peer_plan{kTrickledRequest, 0, 1, peer_reads::as_it_comes, {}});
  std::vector<const peer_plan*> plans(size_t(per_address), &plans_[0]);
  for (int c = 1; trickling && c < per_address; c += 2) plans[size_t(c)] = &plans_[1];
  add(addresses, per_address, 2, plans);
  thread_ = std::thread([this] { run(); });
}

crowd::crowd(int port, int addresses, int per_address, const peer_plan& plan, int first)
    : port_(port), plans_{plan} {
  add(addresses, per_address, first,
      std::vector<const peer_plan*>(size_t(per_address), &plans_[0]));
  thread_ = std::thread([this] { run(); });
}

crowd::~crowd() {
  stop_ = true;
  thread_.join();
  for (peer& p : peers_)
    if (p.fd >= 0) close(p.fd);
}

// The connections of each address follow plans, one each.
void crowd::add(int addresses, int per_address, int first,
                const std::vector<const peer_plan*>& plans) {
  for (int a = 0; a < addresses; a++)
    for (int c = 0; c < per_address; c++)
      peers_.push_back({-1, plans[size_t(c)], 0, "127.0.0." + std::to_string(first + a),
                        Clock::now(), false});
}

// The bytes of its request a peer has meant to send by now.
size_t crowd::allowed(const peer& p, Clock::time_point now) const {
  const peer_plan& plan = *p.plan;
  const size_t all = to_send(plan);
  if (!plan.bytes_per_second) return all;
  const double seconds = std::chrono::duration<double>(now - p.opened).count();
  return std::min(all, size_t(std::max(0.0, seconds) * double(plan.bytes_per_second)));
}

void crowd::open(peer& p) {
  p.fd = open_from(port_, p.address);
  p.sent = 0;
  p.opened = Clock::now() + (p.fd < 0 ? p.plan->pause : Clock::duration(0));
}

void crowd::end(peer& p) {
  close(p.fd);
  p.fd = -1;
  p.ended_once = true;
  p.opened = Clock::now() + p.plan->pause;
  reopened_++;
}

// Sends and reads what the peer's plan says once poll gave revents; false when the
// connection ended.
bool crowd::serve(peer& p, short revents, bool reading_tick) {
  const peer_reads reads = p.plan->reads;
  if (reads == peer_reads::as_it_comes && (revents & (POLLIN | POLLHUP | POLLERR | POLLRDHUP))) {
    char buf[65536];
    for (int pieces = 0; pieces < 16; pieces++) {
      const ssize_t n = recv(p.fd, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return false;
      if (n < 0) break;
    }
  } else if (revents & (POLLHUP | POLLERR | POLLRDHUP)) {
    return false;
  }
  if (reading_tick && reads == peer_reads::byte_a_second) {
    char byte;
    if (recv(p.fd, &byte, 1, 0) == 0) return false;
  }
  const size_t now_allowed = allowed(p, Clock::now());
  if ((revents & POLLOUT) && p.sent < now_allowed) {
    const ssize_t n = send(p.fd, p.plan->request.data() + p.sent, now_allowed - p.sent,
                           MSG_NOSIGNAL);
    if (n > 0) p.sent += size_t(n);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
  }
  return true;
}

void crowd::run() {
  std::vector<pollfd> fds(peers_.size());
  auto next_read = Clock::now() + kReadEvery;
  while (!stop_.load()) {
    // Open what is due, and ask for what each connection waits on.
    const auto now = Clock::now();
    for (size_t i = 0; i < peers_.size(); i++) {
      peer& p = peers_[i];
      if (p.fd < 0 && now >= p.opened) open(p);
      const short events = short(POLLRDHUP |
                                 (p.plan->reads == peer_reads::as_it_comes ? POLLIN : 0) |
                                 (p.sent < allowed(p, now) ? POLLOUT : 0));
      fds[i] = {p.fd, events, 0};
    }
    poll(fds.data(), fds.size(), int(kLoopEvery.count()));
    const bool reading_tick = Clock::now() >= next_read;
    if (reading_tick) next_read += kReadEvery;
    // Serve every connection, and count what they hold.
    int open = 0, delivered = 0;
    bool settled = true;
    for (size_t i = 0; i < peers_.size(); i++) {
      peer& p = peers_[i];
      if (p.fd >= 0 && !serve(p, fds[i].revents, reading_tick)) end(p);
      const bool all_sent = p.fd >= 0 && p.sent == to_send(*p.plan);
      open += p.fd >= 0;
      delivered += all_sent;
      settled = settled && (all_sent || p.ended_once);
    }
    held_ = open;
    delivered_ = delivered;
    settled_ = settled;
  }
}

// --- One exchange ---

timed_reply timed_exchange(int port, const std::string& request, int limit_ms,
                           const std::string& from, size_t bytes_per_second) {
  timed_reply r;
  const auto start = Clock::now();
  const int fd = open_from(port, from);
  if (fd < 0) return r;
  // The bytes the pace allows by now: all of them when there is no pace. A client on a slow
  // line sends its first segment as soon as it is connected, the rest at the line's pace.
  auto allowed = [&] {
    if (!bytes_per_second) return request.size();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return std::min(request.size(), kFirstSegment + size_t(seconds * double(bytes_per_second)));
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

// --- Boards ---

std::string chip_set_document(int first, int count, const std::string& name,
                              const std::string& last) {
  std::string chips;
  for (int id = first; id < first + count; id++)
    chips += "<c x=\"0.5\" y=\"0.25\" i=\"" + std::to_string(id) + "\" s=\"" + name +
             "\" p=\"3\" />";
  const std::string root = last.empty() ? "<ob>" : "<ob last=\"" + last + "\">";
  return root + "<board><set>" + chips + "</set></board></ob>";
}

bool seed_board(int port, int first, int count, const std::string& name) {
  const int per_put = std::max<int>(1, int(kSeedBodyBytes / chip_set_document(0, 1, name).size()));
  for (int id = first; id < first + count; id += per_put) {
    const std::string body = chip_set_document(id, std::min(per_put, first + count - id), name);
    const timed_reply r = timed_exchange(port, put_request(body), 30000);
    if (r.status != 200 || !r.whole) return false;
  }
  return true;
}

board_view board_of(int port, const std::string& from) {
  board_view board;
  std::string request = "GET /update?p=1.0.1-m HTTP/1.0\r\n\r\n";
  for (int replies = 0; replies < kMostBoardReplies; replies++) {
    const timed_reply r = timed_exchange(port, request, kBoardReplyLimitMs, from);
    if (r.status != 200 || !r.whole) return board;
    board.cookie = attribute(r.body, "time");
    const std::set<int> more = set_ids(r.body);
    if (more.empty()) break;
    board.ids.insert(more.begin(), more.end());
    request = put_request("<ob last=\"" + board.cookie + "\" />");
  }
  board.ok = true;
  return board;
}

// --- Probes ---

probes::probes(int port, const std::string& from, const std::string& cookie, int first_chip,
               int limit_ms)
    : thread_([this, port, from, cookie, first_chip, limit_ms] {
        run(port, from, cookie, first_chip, limit_ms);
      }) {}

void probes::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<int> probes::acknowledged() {
  std::lock_guard<std::mutex> hold(mutex_);
  return acknowledged_;
}

// NOTE: a probe waits no longer than its bound, and one that took longer than the pace is
// followed at once by the next (not by those it missed), so that the probes keep their pace
// however slow the server.
void probes::run(int port, const std::string& from, std::string cookie, int first_chip,
                 int limit_ms) {
  auto next = Clock::now();
  for (int i = 0; !stop_.load(); i++) {
    std::this_thread::sleep_until(next);
    const bool change = first_chip && i % 2 == 1;
    const int id = first_chip + i / 2;
    const std::string root = cookie.empty() ? "<ob" : "<ob last=\"" + cookie + "\"";
    const std::string body =
        change ? root + "><board><set><c x=\"0.5\" y=\"0.5\" i=\"" + std::to_string(id) +
                     "\" p=\"2\" /></set></board></ob>"
               : root + " />";
    const timed_reply r = timed_exchange(port, put_request(body), limit_ms, from);
    const bool answered = r.status == 200 && r.whole;
    sent_++;
    failed_ += !answered;
    slowest_ms_ = std::max(slowest_ms_.load(), int(r.seconds * 1000));
    if (answered && !cookie.empty()) cookie = attribute(r.body, "time");
    if (answered && change) {
      std::lock_guard<std::mutex> hold(mutex_);
      acknowledged_.push_back(id);
    }
    next = std::max(next + kProbeEvery, Clock::now());
  }
}

// --- The processes ---

long status_kb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

// NOTE: each line of /proc/net/tcp gives a socket's local and remote addresses and ports in
// hexadecimal (127.0.0.1 reads 0100007F), its state (0A: listening), the bytes it has sent
// that were not acknowledged and those it received that were not read; on loopback a byte is
// acknowledged as soon as it is received.
size_t bytes_not_yet_read(int port) {
  constexpr unsigned kLoopback = 0x0100007F, kListening = 0x0A;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  size_t bytes = 0;
  while (std::getline(table, line)) {
    unsigned local = 0, local_port = 0, remote = 0, remote_port = 0, state = 0;
    unsigned long sent = 0, received = 0;
    if (std::sscanf(line.c_str(), " %*d: %x:%x %x:%x %x %lx:%lx", &local, &local_port, &remote,
                    &remote_port, &state, &sent, &received) != 7)
      continue;
    if (local == kLoopback && local_port == unsigned(port) && state != kListening)
      bytes += received;
    if (remote == kLoopback && remote_port == unsigned(port)) bytes += sent;
  }
  return bytes;
}

bool raise_own_descriptor_limit(size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < wanted) return false;
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, wanted);
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}
