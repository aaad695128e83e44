// crowd_test.cpp: the board server program against a crowd on loopback: peers on 64 addresses
// (127.0.0.2 to 127.0.0.65) hold 32 connections each, idle or trickling a request that never
// ends, and reopen whatever is closed, while a player on 127.0.0.1 polls every 0.5 s for 20 s.
// Every poll is answered, and the server's memory stays bounded.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "server/crowd.h"
#include "server/server_program.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAddresses = 64;
constexpr int kPerAddress = 32;                 // the server's limit for one address
constexpr auto kPollEvery = std::chrono::milliseconds(500);
constexpr int kPolls = 40;                      // 20 s of polls
// The server's memory at most: what its board and threads take (under 16 MB), and what
// each connection of the crowd may hold, a request head of up to 32 KiB.
constexpr long kMostKilobytes = 16 * 1024 + kAddresses * kPerAddress * 32;

// A poll as the client sends it, answered within 10 s or not at all.
timed_reply poll_once(int port) {
  const std::string body = "<ob />";
  return timed_exchange(port,
                        "PUT /update?p=1.0.1-m HTTP/1.0\r\nContent-type: text/xml\r\n"
                        "Content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                        10000);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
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
  crowd peers(server.port(), kAddresses, kPerAddress);
  ASSERT_TRUE(e2e::eventually([&] { return peers.held() >= kAddresses * kPerAddress / 2; },
                              10000)) << peers.held();
  int slow = 0;
  double slowest = 0.0;
  const auto start = Clock::now();
  for (int i = 0; i < kPolls; i++) {
    std::this_thread::sleep_until(start + i * kPollEvery);
    const timed_reply r = poll_once(server.port());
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
