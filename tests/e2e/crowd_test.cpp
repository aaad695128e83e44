// crowd_test.cpp: the board server program against crowds on loopback. Peers on 64 addresses
// (127.0.0.2 to 127.0.0.65) hold 32 connections each, idle or trickling a request that never
// ends, and reopen whatever is closed, while a player on 127.0.0.1 polls every 0.5 s for 20 s:
// every poll is answered, and the server's memory stays bounded. Beside such a crowd at the
// server's connection limit, a player's slow uploads land. And peers that hold bodies of 4 MiB
// all but their last byte, from one address and then from sixteen, leave room for every poll
// and small change.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
constexpr int kPollLimitMs = 2000;              // a poll answered later counts as failed
constexpr int kPolls = 40;                      // 20 s of polls
// The server's memory at most: what its board and threads take (under 16 MB), and what
// each connection of the crowd may hold, a request head of up to 32 KiB.
constexpr long kMostKilobytes = 16 * 1024 + kAddresses * kPerAddress * 32;

// A poll as the client sends it, answered within 10 s or not at all.
timed_reply poll_once(int port) { return timed_exchange(port, put_request("<ob />"), 10000); }

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Enough descriptors for the crowd, the player and the server's side of each when the two
// share a limit.
constexpr size_t kOwnDescriptors = 2 * kAddresses * kPerAddress + 256;

struct crowd_case {
  const char* name;
  unsigned descriptors;  // the server's limit; 0: as this process's
};

class ServerCrowdTimed : public ::testing::TestWithParam<crowd_case> {};

// NOTE: the bound of 2 s guards against a server that the crowd fills: a poll then waits
// until a held connection times out (10 s) or is never answered; a poll that only shares
// the processors with the crowd, on a machine loaded to twice its cores, takes milliseconds.
TEST_P(ServerCrowdTimed, EveryPollIsAnsweredWithinTwoSecondsAndMemoryStaysBounded) {
  ASSERT_TRUE(raise_own_descriptor_limit(kOwnDescriptors)) << "the crowd needs more descriptors";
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

// --- Slow uploads beside a crowd at the connection limit ---

constexpr unsigned kFewDescriptors = 256;       // the server then holds 128 connections
constexpr size_t kUploadBytes = 1u << 20;
constexpr size_t kUploadPace = 100000;          // bytes a second: a player on a slow line
constexpr int kUploads = 3;
// An upload takes about 10.5 s at its pace; the server's own deadline for a request is 30 s.
constexpr int kUploadLimitMs = 28000;

// About kUploadBytes of chips with long sample names, ids from first on; their ids in ids.
std::string upload_of_chips(int first, std::vector<int>& ids) {
  const std::string name(200, 'n');
  const int count = int(kUploadBytes / chip_set_document(first, 1, name).size());
  for (int id = first; id < first + count; id++) ids.push_back(id);
  return chip_set_document(first, count, name);
}

// NOTE: the bound of 2 s on a poll guards, as above, against a server that the crowd fills.
// The uploads' time is set by their own pace (10.5 s each); the limit of 28 s only ends one
// that is never answered, and stays within the server's 30 s for a request to arrive whole.
TEST(ServerShareTimed, SlowUploadsBesideACrowdAtTheConnectionLimitAllLand) {
  ASSERT_TRUE(raise_own_descriptor_limit(kOwnDescriptors)) << "the crowd needs more descriptors";
  e2e::TempDir folder;
  server_program server(folder.path(), {"--port", "0", "--bind", "127.0.0.1"}, kFewDescriptors);
  ASSERT_GT(server.port(), 0) << server.errors();
  crowd peers(server.port(), kAddresses, kPerAddress, false);
  // Until the crowd has filled the server's connections and the server closes them, as many
  // times over as the crowd has connections. (It keeps at most its 32 from one address, all
  // the crowd opens, so only the server's limit closes them.)
  ASSERT_TRUE(e2e::eventually([&] { return peers.reopened() > kAddresses * kPerAddress; }, 10000))
      << peers.held() << " held, " << peers.reopened() << " reopened";
  probes polls(server.port(), "127.0.0.66", "", 0, kPollLimitMs);
  std::vector<int> sent_ids;
  for (int u = 0; u < kUploads; u++) {
    const std::string body = upload_of_chips(1 + u * 10000, sent_ids);
    const timed_reply r = timed_exchange(server.port(), put_request(body), kUploadLimitMs,
                                         "127.0.0.1", kUploadPace);
    std::printf("upload %d of %zu bytes: status %d after %.1f s; crowd held %d, reopened %d\n", u,
                body.size(), r.status, r.seconds, peers.held(), peers.reopened());
    EXPECT_EQ(r.status, 200) << "upload " << u;
  }
  polls.stop();
  std::printf("polls from 127.0.0.66: %d, %d not answered within 2 s, slowest %d ms\n",
              polls.sent(), polls.failed(), polls.slowest_ms());
  EXPECT_GT(polls.sent(), 40);
  EXPECT_EQ(polls.failed(), 0);
  const board_view on_board = board_of(server.port(), "127.0.0.66");
  EXPECT_TRUE(on_board.ok);
  int missing = 0;
  for (int id : sent_ids) missing += on_board.ids.count(id) == 0;
  EXPECT_EQ(missing, 0) << "of " << sent_ids.size() << " chips sent";
}

// --- Stalled bodies ---

constexpr size_t kBigBody = 4u << 20;           // the largest body the server takes
constexpr auto kRefusedPause = std::chrono::milliseconds(200);  // before a refused peer retries

// Peers that each announce a body of 4 MiB, send all of it but the last byte and wait; one
// that is answered or closed opens again (after a pause) and starts over.
peer_plan big_body_holder() {
  return peer_plan{put_request(std::string(kBigBody, ' ')), 1, 0, peer_reads::never,
                   kRefusedPause};
}

// Twenty exchanges from 127.0.0.1, 0.5 s apart, polls and small changes in turn: those not
// answered 200 whole within 2 s.
int exchanges_not_answered(int port, int first_chip) {
  int failed = 0;
  const auto start = Clock::now();
  for (int i = 0; i < 20; i++) {
    std::this_thread::sleep_until(start + i * kPollEvery);
    const std::string body =
        i % 2 ? "<ob><board><set><c x=\"0.5\" y=\"0.5\" i=\"" + std::to_string(first_chip + i) +
                    "\" p=\"2\" /></set></board></ob>"
              : "<ob />";
    const timed_reply r = timed_exchange(port, put_request(body), 10000);
    if (r.status != 200 || !r.whole || r.seconds >= 2.0) {
      std::printf("exchange %d: status %d after %.3f s\n", i, r.status, r.seconds);
      failed++;
    }
  }
  return failed;
}

// NOTE: the bound of 2 s guards against a budget the stalled bodies hold: an exchange then gets
// 503 at once, or waits until a body's deadline (30 s) frees some. The holders settle (each
// holds its body or was refused, and the server has read every byte they sent, which may rest
// in the sockets' buffers a while) as fast as they can send 4 MiB each over loopback; 30 s
// bounds a hang.
TEST(ServerShareTimed, StalledBigBodiesLeaveRoomForEveryPollAndSmallChange) {
  ASSERT_TRUE(raise_own_descriptor_limit(kOwnDescriptors)) << "the crowd needs more descriptors";
  e2e::TempDir folder;
  server_program server(folder.path(), {"--port", "0", "--bind", "127.0.0.1"});
  ASSERT_GT(server.port(), 0) << server.errors();
  crowd one_address(server.port(), 1, 16, big_body_holder());
  ASSERT_TRUE(e2e::eventually([&] { return one_address.settled() &&
                                           bytes_not_yet_read(server.port()) == 0; }, 30000));
  std::printf("16 from one address: %d hold 4 MiB but a byte, refused %d times\n",
              one_address.delivered(), one_address.reopened());
  EXPECT_EQ(exchanges_not_answered(server.port(), 1), 0) << "beside 16 from one address";
  crowd many_addresses(server.port(), 16, 1, big_body_holder(), 3);
  ASSERT_TRUE(e2e::eventually([&] { return many_addresses.settled() &&
                                           bytes_not_yet_read(server.port()) == 0; }, 30000));
  std::printf("and 16 from 16 addresses: %d hold 4 MiB but a byte, refused %d times\n",
              many_addresses.delivered(), many_addresses.reopened());
  EXPECT_EQ(exchanges_not_answered(server.port(), 101), 0) << "beside 16 more from 16 addresses";
  std::printf("at the end: one address holds %d, sixteen hold %d\n", one_address.delivered(),
              many_addresses.delivered());
}

}  // namespace
