// crowd_test.cpp: the board server program against a crowd on loopback: peers on 64 addresses
// (127.0.0.2 to 127.0.0.65) hold 32 connections each, idle or trickling a request that never
// ends, and reopen whatever is closed, while a player on 127.0.0.1 polls every 0.5 s for 20 s.
// Every poll is answered, and the server's memory stays bounded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "server/server_program.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAddresses = 64;
constexpr int kPerAddress = 32;                 // the server's limit for one address
constexpr auto kPollEvery = std::chrono::milliseconds(500);
constexpr int kPolls = 40;                      // 20 s of polls
constexpr auto kTrickleEvery = std::chrono::seconds(1);
// The server's memory at most: what its board and threads take (under 16 MB), and what
// each connection of the crowd may hold, a request head of up to 32 KiB.
constexpr long kMostKilobytes = 16 * 1024 + kAddresses * kPerAddress * 32;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A non-blocking connection to 127.0.0.1:port from the address `from`, or -1.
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

// The peers, run by one thread of their own until the object goes: half of each address's
// connections stay silent, the other half send a byte of an endless request every second.
// A connection the server closes (or that fails) is opened again at once.
class crowd {
 public:
  explicit crowd(int port) : port_(port) {
    for (int a = 0; a < kAddresses; a++)
      for (int c = 0; c < kPerAddress; c++)
        peers_.push_back({-1, c % 2 == 1, 0, "127.0.0." + std::to_string(2 + a)});
    thread_ = std::thread([this] { run(); });
  }
  ~crowd() {
    stop_ = true;
    thread_.join();
    for (peer& p : peers_)
      if (p.fd >= 0) close(p.fd);
  }
  crowd(const crowd&) = delete;
  crowd& operator=(const crowd&) = delete;
  int held() const { return held_.load(); }           // connections open now
  int reopened() const { return reopened_.load(); }   // times one was opened again

 private:
  struct peer {
    int fd;
    bool trickles;
    size_t sent;
    std::string address;
  };

  void reopen(peer& p) {
    if (p.fd >= 0) {
      close(p.fd);
      reopened_++;
    }
    p.fd = open_from(port_, p.address);
    p.sent = 0;
  }

  // A peer whose connection the server ended (an end of stream, a reset or a reply).
  static bool ended(const peer& p, short events) {
    if (!(events & (POLLIN | POLLHUP | POLLERR))) return false;
    char buf[512];
    return recv(p.fd, buf, sizeof buf, 0) != -1 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }

  void trickle(peer& p) {
    static const std::string request = "GET /update HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    const char byte = p.sent < request.size() ? request[p.sent] : 'x';
    if (::send(p.fd, &byte, 1, MSG_NOSIGNAL) == 1) p.sent++;
  }

  void run() {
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
        if (ended(p, fds[i].revents)) {
          reopen(p);
        } else {
          open++;
          if (trickling && p.trickles) trickle(p);
        }
      }
      held_ = open;
    }
  }

  const int port_;
  std::vector<peer> peers_;
  std::atomic<bool> stop_{false};
  std::atomic<int> held_{0};
  std::atomic<int> reopened_{0};
  std::thread thread_;
};

// One poll as the client sends it, from 127.0.0.1: the reply's status (0 for none within
// 10 s) and whether its body came whole.
struct poll_result {
  int status = 0;
  bool whole = false;
  double seconds = 0.0;
};

poll_result poll_once(int port) {
  poll_result r;
  const auto start = Clock::now();
  const int fd = open_from(port, "127.0.0.1");
  if (fd < 0) return r;
  const std::string body = "<ob />";
  const std::string request = "PUT /update?p=1.0.1-m HTTP/1.0\r\nContent-type: text/xml\r\n"
                              "Content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::string reply;
  size_t sent = 0;
  const auto give_up = start + std::chrono::seconds(10);
  pollfd p{fd, POLLIN | POLLOUT, 0};
  while (poll(&p, 1, ms_left(give_up)) > 0) {
    if (sent < request.size() && (p.revents & POLLOUT)) {
      const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += size_t(n);
    }
    if (sent == request.size()) p.events = POLLIN;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, size_t(n));
    }
  }
  close(fd);
  r.seconds = seconds_since(start);
  std::sscanf(reply.c_str(), "HTTP/1.%*d %d", &r.status);
  const size_t length_at = reply.find("Content-Length: ");
  const size_t body_at = reply.find("\r\n\r\n");
  r.whole = length_at != std::string::npos && body_at != std::string::npos &&
            reply.size() - body_at - 4 == size_t(std::atol(reply.c_str() + length_at + 16));
  return r;
}

// A line of /proc/PID/status in kB ("VmRSS", "VmHWM"), or -1.
long status_kb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

// Enough descriptors for the crowd, the player and the server's side of each when the two
// share a limit.
void raise_own_descriptor_limit() {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlim_t wanted = 2 * kAddresses * kPerAddress + 256;
  ASSERT_GE(limit.rlim_max, wanted) << "the crowd needs more descriptors than allowed";
  limit.rlim_cur = std::max(limit.rlim_cur, wanted);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
}

struct crowd_case {
  const char* name;
  unsigned descriptors;  // the server's limit; 0: as this process's
};

class ServerCrowdTimed : public ::testing::TestWithParam<crowd_case> {};

// NOTE: the bound of 2 s guards against a server that the crowd fills: a poll then waits
// until a held connection times out (10 s) or is never answered; a poll that only shares
// the processors with the crowd, on a machine loaded to twice its cores, takes milliseconds.
TEST_P(ServerCrowdTimed, EveryPollIsAnsweredWithinTwoSecondsAndMemoryStaysBounded) {
  ASSERT_NO_FATAL_FAILURE(raise_own_descriptor_limit());
  e2e::TempDir folder;
  server_program server(folder.path(), {"--port", "0", "--bind", "127.0.0.1"},
                        GetParam().descriptors);
  ASSERT_GT(server.port(), 0) << server.errors();
  std::printf("server memory at start: VmRSS %ld kB\n", status_kb(server.pid(), "VmRSS"));
  crowd peers(server.port());
  ASSERT_TRUE(e2e::eventually([&] { return peers.held() >= kAddresses * kPerAddress / 2; },
                              10000)) << peers.held();
  int slow = 0;
  double slowest = 0.0;
  const auto start = Clock::now();
  for (int i = 0; i < kPolls; i++) {
    std::this_thread::sleep_until(start + i * kPollEvery);
    const poll_result r = poll_once(server.port());
    EXPECT_EQ(r.status, 200) << "poll " << i;
    EXPECT_TRUE(r.whole) << "poll " << i;
    slow += r.seconds >= 2.0;
    slowest = std::max(slowest, r.seconds);
    if (i % 10 == 0)
      std::printf("%4.1f s: crowd holds %d connections (%d reopened), server VmRSS %ld kB\n",
                  seconds_since(start), peers.held(), peers.reopened(),
                  status_kb(server.pid(), "VmRSS"));
  }
  const long peak = status_kb(server.pid(), "VmHWM");
  std::printf("%s: slowest poll %.3f s; crowd held %d, reopened %d; server VmHWM %ld kB\n",
              GetParam().name, slowest, peers.held(), peers.reopened(), peak);
  EXPECT_EQ(slow, 0) << "slowest " << slowest << " s";
  EXPECT_GT(peers.reopened(), 0);  // the server closed some, and they came back
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kMostKilobytes);
}

INSTANTIATE_TEST_SUITE_P(
    Crowds, ServerCrowdTimed,
    ::testing::Values(crowd_case{"descriptors for the whole crowd", 0},
                      crowd_case{"descriptors for a third of the crowd", 768}),
    [](const ::testing::TestParamInfo<crowd_case>& info) {
      return info.param.descriptors ? std::string("FewerDescriptorsThanTheCrowd")
                                    : std::string("DescriptorsForTheWholeCrowd");
    });

}  // namespace
