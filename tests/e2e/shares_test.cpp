// shares_test.cpp: the board server program against crowds on loopback that each take what
// the server spends on them, replies, bodies, room and turns at the board, while a player on
// another address probes it: a crowd asking for the whole board from "0" and reading slowly
// or never; stalled small bodies; stalled big bodies; idle connections at a low descriptor
// limit beside a slow upload; big bodies sent whole again and again; and a stop beside a
// crowd asking from "0". Each time the player's polls, changes and uploads are answered, the
// server stays up and bounded, and nothing acknowledged is lost.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "server/crowd.h"
#include "server/server_program.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> kServerArgs = {"--port", "0", "--bind", "127.0.0.1"};
const char* const kPlayer = "127.0.0.1";        // the crowds are on 127.0.0.2 on
const char* const kOtherPlayer = "127.0.0.250";
constexpr int kPerAddress = 32;                 // the server's limit for one address
constexpr size_t kOwnDescriptors = 64 * kPerAddress * 2 + 256;  // the largest crowd, both ends
constexpr auto kPause = std::chrono::milliseconds(200);  // before a crowd's peer asks again
constexpr int kProbes = 50;                     // 25 s of probes, two a second
constexpr int kProbeWindowMs = 32000;           // however slow they are, no more than this
constexpr int kSettleMs = 30000;                // a crowd sends what it sends within this
const std::string kFromZero = put_request("<ob last=\"0\" />");
constexpr size_t kUploadBytes = 1u << 20;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A sample name of `count` quotes, as sent.
std::string quotes(int count) {
  std::string text;
  for (int i = 0; i < count; i++) text += "&quot;";
  return text;
}

// A crowd whose every connection sends request, less its last `withheld` bytes, reads as
// `reads` says, and asks again after a pause once the server ends it.
peer_plan asking(const std::string& request, size_t withheld, peer_reads reads) {
  return peer_plan{request, withheld, 0, reads, kPause};
}

// About kUploadBytes of chips with the sample name `name` (as sent, escaped), ids from first
// on; their ids in ids.
std::string upload_of_chips(int first, std::vector<int>& ids,
                            const std::string& name = std::string(200, 'n')) {
  const int count = int(kUploadBytes / chip_set_document(first, 1, name).size());
  for (int id = first; id < first + count; id++) ids.push_back(id);
  return chip_set_document(first, count, name);
}

// Waits until every peer of the crowd has sent what it sends, or has been refused, and the
// server has read it all: a crowd's bytes may rest in the sockets' buffers for a while.
// A crowd that wants more than the server holds never stops sending: the server closing more
// of its connections than it has shows that what it takes is full.
bool taken_in(const crowd& peers, int port, int connections = 0) {
  return e2e::eventually([&] {
    return peers.settled() &&
           (bytes_not_yet_read(port) == 0 || (connections && peers.reopened() > connections));
  }, kSettleMs);
}

// The ids of `wanted` that the board lacks.
int missing_from(const board_view& board, const std::vector<int>& wanted) {
  int missing = 0;
  for (int id : wanted) missing += board.ids.count(id) == 0;
  return missing;
}

struct probe_figures {
  int sent = 0, failed = 0, slowest_ms = 0;
};
// Runs probes from the player until kProbes are made (kProbeWindowMs at most), and reports them.
probe_figures probe(int port, const std::string& cookie, int first_chip, int limit_ms) {
  probes p(port, kPlayer, cookie, first_chip, limit_ms);
  e2e::eventually([&] { return p.sent() >= kProbes; }, kProbeWindowMs);
  p.stop();
  std::printf("probes: %d sent, %d not answered 200 within %d ms, slowest %d ms\n", p.sent(),
              p.failed(), limit_ms, p.slowest_ms());
  return {p.sent(), p.failed(), p.slowest_ms()};
}

// --- Replies from "0" ---

struct from_zero_case {
  const char* name;
  int chips;                 // on the board, each with the sample name below
  std::string sample_xml;    // as sent, escaped
  int addresses;             // of the crowd, kPerAddress connections each
  peer_reads reads;
  size_t address_space;      // the server's limit in bytes; 0: none
};

constexpr int kFromZeroProbeMs = 1000;
constexpr long kMostReplyKilobytes = 512 * 1024;

void PrintTo(const from_zero_case& c, std::ostream* out) { *out << c.name; }

class ServerRepliesTimed : public ::testing::TestWithParam<from_zero_case> {};

// NOTE: the bound of 1 s on a probe guards against replies that cost the board's lock or the
// daemon's thread per connection: a reply from "0" read and printed for each connection takes
// milliseconds, and a crowd of hundreds of them holds a probe for seconds. A probe that waits
// for at most one such reply's work, on a machine loaded to twice its cores, takes a few
// tenths of a second; one in ten may still meet a stall of the machine itself.
// The bound of 512 MB on the server's memory guards against a reply printed for each
// connection and held until it is sent (about 2.7 MB each here, 1.4 GB for the crowd); the
// board and its printed reply take a few MB, and a loaded machine changes nothing there.
// Under an address-space limit the limit itself bounds memory: what is shown is that the
// server lives.
TEST_P(ServerRepliesTimed, ACrowdAskingFromZeroLeavesTheProbesTheirAnswersAndTheServerUp) {
  const from_zero_case& c = GetParam();
  ASSERT_TRUE(raise_own_descriptor_limit(kOwnDescriptors)) << "the crowd needs more descriptors";
  e2e::TempDir folder;
  server_program server(folder.path(), kServerArgs, 0, 0, c.address_space);
  ASSERT_GT(server.port(), 0) << server.errors();
  ASSERT_TRUE(seed_board(server.port(), 1, c.chips, c.sample_xml));
  const board_view before = board_of(server.port());
  ASSERT_TRUE(before.ok);
  ASSERT_EQ(int(before.ids.size()), c.chips);
  crowd peers(server.port(), c.addresses, kPerAddress, asking(kFromZero, 0, c.reads));
  ASSERT_TRUE(e2e::eventually([&] { return peers.settled(); }, kSettleMs));
  const probe_figures figures = probe(server.port(), before.cookie, c.chips + 1, kFromZeroProbeMs);
  const long peak = status_kb(server.pid(), "VmHWM");
  std::printf("%s: crowd held %d, ended %d; server VmHWM %ld kB\n", c.name, peers.held(),
              peers.reopened(), peak);
  EXPECT_EQ(server.wait_exit(0), -1) << server.errors();
  EXPECT_GE(figures.sent, kProbes);
  EXPECT_LE(figures.failed, figures.sent / 10);
  if (!c.address_space) {
    EXPECT_LT(peak, kMostReplyKilobytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    FromZero, ServerRepliesTimed,
    ::testing::Values(
        from_zero_case{"ReadingAByteASecond", 9000, std::string(250, 'n'), 16,
                       peer_reads::byte_a_second, 0},
        from_zero_case{"NeverReadingQuotesUnderAnAddressSpaceLimit", 6000, quotes(255), 8,
                       peer_reads::never, size_t(1536) << 20}),
    [](const ::testing::TestParamInfo<from_zero_case>& info) {
      return std::string(info.param.name);
    });

// --- Bodies ---

constexpr size_t kSmallBody = 64u << 10;        // the longest body that counts as small
constexpr size_t kTinyBody = 17;
constexpr size_t kBigBody = 4u << 20;           // the longest body the server takes
constexpr int kStalledProbeMs = 2000;

// NOTE: the bound of 2 s on a probe guards against a body budget that stalled small bodies
// hold: a probe then gets 503 at once, or waits for a stall's deadline (30 s) to free some.
// A probe that only shares the processors with the crowd, on a machine loaded to twice its
// cores, takes milliseconds.
TEST(ServerSharesTimed, StalledSmallBodiesLeaveRoomForEveryProbe) {
  ASSERT_TRUE(raise_own_descriptor_limit(kOwnDescriptors)) << "the crowd needs more descriptors";
  e2e::TempDir folder;
  server_program server(folder.path(), kServerArgs);
  ASSERT_GT(server.port(), 0) << server.errors();
  const board_view before = board_of(server.port());
  ASSERT_TRUE(before.ok);
  crowd small(server.port(), 32, kPerAddress,
              asking(put_request(std::string(kSmallBody, ' ')), 1, peer_reads::never));
  ASSERT_TRUE(taken_in(small, server.port()));
  crowd tiny(server.port(), 2, kPerAddress,
             asking(put_request(std::string(kTinyBody, ' ')), 1, peer_reads::never), 34);
  ASSERT_TRUE(taken_in(tiny, server.port()));
  std::printf("sent all but a byte: %d of 64 KiB, %d of 17 bytes\n", small.delivered(),
              tiny.delivered());
  const probe_figures figures = probe(server.port(), before.cookie, 1, kStalledProbeMs);
  std::printf("at the end: %d of 64 KiB and %d of 17 bytes held, ended %d and %d times\n",
              small.delivered(), tiny.delivered(), small.reopened(), tiny.reopened());
  EXPECT_GE(figures.sent, kProbes);
  EXPECT_EQ(figures.failed, 0);
}

constexpr int kUploadsBeside = 4;
constexpr int kUploadLimitMs = 10000;

// NOTE: the bound of 10 s on an upload guards against big bodies' room that stalled bodies
// hold: the upload then gets 503 at once, or waits for a stall's deadline (30 s). Sending
// 1 MiB over loopback and applying it take well under a second, on a machine loaded to twice
// its cores too.
TEST(ServerSharesTimed, StalledBigBodiesFromManyAddressesLeaveRoomForUploads) {
  ASSERT_TRUE(raise_own_descriptor_limit(kOwnDescriptors)) << "the crowd needs more descriptors";
  e2e::TempDir folder;
  server_program server(folder.path(), kServerArgs);
  ASSERT_GT(server.port(), 0) << server.errors();
  const peer_plan holder = asking(put_request(std::string(kBigBody, ' ')), 1, peer_reads::never);
  std::vector<int> sent_ids;
  for (int addresses : {6, 12, 64}) {
    crowd holders(server.port(), addresses, 2, holder);
    ASSERT_TRUE(taken_in(holders, server.port(), addresses * 2));
    for (int u = 0; u < kUploadsBeside; u++) {
      // NOTE: 12 uploads of chips with short names would take the board past its 20,000 chips.
      const std::string body = upload_of_chips(1 + int(sent_ids.size()), sent_ids, quotes(255));
      const timed_reply r = timed_exchange(server.port(), put_request(body), kUploadLimitMs);
      std::printf("beside %d x 2: upload %d of %zu bytes: status %d after %.2f s; %d sent all "
                  "but a byte\n",
                  addresses, u, body.size(), r.status, r.seconds, holders.delivered());
      EXPECT_EQ(r.status, 200) << "upload " << u << " beside " << addresses << " addresses";
    }
  }
  const board_view after = board_of(server.port());
  EXPECT_TRUE(after.ok);
  EXPECT_EQ(missing_from(after, sent_ids), 0) << "of " << sent_ids.size() << " chips sent";
}

constexpr int kSendersPerAddress = 8;
constexpr int kSenderProbes = 24;               // 12 s of probes beside each crowd
constexpr int kSenderWindowMs = 18000;          // however slow they are, no more than this
constexpr int kSenderProbeMs = 1000;
constexpr int kSenderUploadLimitMs = 5000;
constexpr int kSenderProbeChips = 50000;        // clear of the crowd's chips and the uploads'

// NOTE: the bound of 1 s on a probe guards against a long apply that holds every connection:
// the daemon's thread waiting for the board's lock behind a queue of 1 MiB applies (each
// tens of ms) holds a probe for seconds. A probe that waits for at most the apply in
// progress, on a machine loaded to twice its cores, takes a few tenths of a second; one in
// ten may meet a stall of the machine itself. The upload's 5 s guard against its turn coming
// after every queued apply (a hundred of them take ten seconds); waiting for the apply in
// progress and then being applied takes under a second on such a machine.
TEST(ServerSharesTimed, BigBodiesSentAgainAndAgainLeaveProbesAndUploadsTheirTurn) {
  ASSERT_TRUE(raise_own_descriptor_limit(kOwnDescriptors)) << "the crowd needs more descriptors";
  e2e::TempDir folder;
  server_program server(folder.path(), kServerArgs);
  ASSERT_GT(server.port(), 0) << server.errors();
  std::vector<int> crowd_ids, sent_ids;
  // Chips with short names, about 12,000 to a body, make each apply long, and leave the board
  // room for the player's.
  const peer_plan sender =
      asking(put_request(upload_of_chips(100000, crowd_ids, std::string(45, 'n'))), 0,
             peer_reads::as_it_comes);
  for (int addresses : {4, 16}) {
    const board_view before = board_of(server.port());
    ASSERT_TRUE(before.ok);
    crowd senders(server.port(), addresses, kSendersPerAddress, sender);
    ASSERT_TRUE(e2e::eventually([&] { return senders.settled(); }, kSettleMs));
    probes p(server.port(), kPlayer, before.cookie, kSenderProbeChips + addresses * 100,
             kSenderProbeMs);
    const std::string body = upload_of_chips(1 + int(sent_ids.size()), sent_ids);
    const timed_reply r =
        timed_exchange(server.port(), put_request(body), kSenderUploadLimitMs, kOtherPlayer);
    e2e::eventually([&] { return p.sent() >= kSenderProbes; }, kSenderWindowMs);
    p.stop();
    std::printf("beside %d x %d: %d probes, %d not answered within 1 s, slowest %d ms; "
                "upload: status %d after %.2f s; bodies answered %d\n",
                addresses, kSendersPerAddress, p.sent(), p.failed(), p.slowest_ms(), r.status,
                r.seconds, senders.reopened());
    EXPECT_GE(p.sent(), kSenderProbes);
    EXPECT_LE(p.failed(), p.sent() / 10) << "beside " << addresses << " addresses";
    EXPECT_EQ(r.status, 200) << "the upload beside " << addresses << " addresses";
  }
  const board_view after = board_of(server.port());
  EXPECT_TRUE(after.ok);
  EXPECT_EQ(missing_from(after, sent_ids), 0) << "of " << sent_ids.size() << " chips uploaded";
}

// --- Room at the connection limit ---

constexpr unsigned kFewestDescriptors = 128;    // the server then holds 16 connections
constexpr size_t kUploadPace = 100000;          // bytes a second: a player on a slow line
constexpr int kSlowUploads = 3;
// An upload takes about 10.5 s at its pace; the server's own deadline for a request is 30 s.
constexpr int kSlowUploadLimitMs = 28000;

// NOTE: the uploads' time is set by their own pace (10.5 s each); the limit of 28 s only ends
// one that is never answered, and stays within the server's 30 s for a request to arrive
// whole, so a loaded machine changes nothing here.
TEST(ServerSharesTimed, SlowUploadsLandBesideIdleConnectionsAtSixteenConnections) {
  constexpr int addresses = 64;
  ASSERT_TRUE(raise_own_descriptor_limit(kOwnDescriptors)) << "the crowd needs more descriptors";
  e2e::TempDir folder;
  server_program server(folder.path(), kServerArgs, kFewestDescriptors);
  ASSERT_GT(server.port(), 0) << server.errors();
  std::vector<int> sent_ids;
  {
    crowd peers(server.port(), addresses, kPerAddress, false);
    // Until the crowd has filled the server's connections and the server closes them, as many
    // times over as the crowd has connections. (It keeps at most its 32 from one address, all
    // the crowd opens, so only the server's limit closes them.)
    ASSERT_TRUE(e2e::eventually([&] { return peers.reopened() > addresses * kPerAddress; },
                                10000))
        << peers.held() << " held, " << peers.reopened() << " reopened";
    for (int u = 0; u < kSlowUploads; u++) {
      const std::string body = upload_of_chips(1 + u * 10000, sent_ids);
      const timed_reply r = timed_exchange(server.port(), put_request(body), kSlowUploadLimitMs,
                                           kPlayer, kUploadPace);
      std::printf("upload %d of %zu bytes: status %d after %.1f s; crowd held %d, reopened %d\n",
                  u, body.size(), r.status, r.seconds, peers.held(), peers.reopened());
      EXPECT_EQ(r.status, 200) << "upload " << u;
    }
  }
  const board_view after = board_of(server.port());
  EXPECT_TRUE(after.ok);
  EXPECT_EQ(missing_from(after, sent_ids), 0) << "of " << sent_ids.size() << " chips sent";
}

// --- A stop ---

constexpr int kBigBoardChips = 15000;
constexpr int kRejoinChips = 600;              // about 175 KB: the crowd's bodies all fit at once
constexpr int kStopLimitMs = 2000;
constexpr int kStopLookMs = 30000;              // how long a late stop is waited for, to time it
constexpr size_t kAcknowledgedBefore = 2;       // the player's changes answered before the crowd
constexpr int kStopProbeMs = 5000;

// NOTE: the bound of 2 s on the stop guards against a stop that first answers every request
// queued: the crowd queues hundreds, each an apply and a reply of the whole board (tens of ms
// of work behind the board's lock). A stop that only waits for the work in progress and
// closes the rest takes a few tenths of a second, on a machine loaded to twice its cores too.
TEST(ServerSharesTimed, AStopBesideACrowdAskingFromZeroEndsAtOnceAndKeepsWhatWasAcknowledged) {
  constexpr int addresses = 8;
  ASSERT_TRUE(raise_own_descriptor_limit(kOwnDescriptors)) << "the crowd needs more descriptors";
  e2e::TempDir folder;
  std::vector<int> acknowledged;
  {
    server_program server(folder.path(), kServerArgs);
    ASSERT_GT(server.port(), 0) << server.errors();
    ASSERT_TRUE(seed_board(server.port(), 1, kBigBoardChips, std::string(250, 'n')));
    for (int id = 1; id <= kBigBoardChips; id++) acknowledged.push_back(id);
    const board_view before = board_of(server.port());
    ASSERT_TRUE(before.ok);
    probes player(server.port(), kPlayer, before.cookie, kBigBoardChips + 1, kStopProbeMs);
    ASSERT_TRUE(e2e::eventually(
        [&] { return player.acknowledged().size() >= kAcknowledgedBefore; }, kSettleMs));
    // Each peer asks from "0" with its board, as a player does after a rebuild reply: a body
    // over 64 KiB, whose request waits for the board with the others.
    const std::string rejoin = put_request(
        chip_set_document(100000, kRejoinChips, std::string(250, 'n'), "0"));
    crowd peers(server.port(), addresses, kPerAddress,
                asking(rejoin, 0, peer_reads::as_it_comes));
    ASSERT_TRUE(taken_in(peers, server.port()));
    const auto stopped = Clock::now();
    server.signal(SIGTERM);
    int status = server.wait_exit(kStopLimitMs);
    if (status == -1) status = server.wait_exit(kStopLookMs);
    const double took = seconds_since(stopped);
    player.stop();
    const std::vector<int> changes = player.acknowledged();
    acknowledged.insert(acknowledged.end(), changes.begin(), changes.end());
    std::printf("stop beside %d x %d asking from \"0\": status %d after %.2f s; crowd answered "
                "%d; the player's changes acknowledged: %zu\n",
                addresses, kPerAddress, status, took, peers.reopened(), changes.size());
    EXPECT_EQ(status, 0) << server.errors();
    EXPECT_LT(took, kStopLimitMs / 1000.0);
  }
  server_program again(folder.path(), kServerArgs);
  ASSERT_GT(again.port(), 0) << again.errors();
  const board_view after = board_of(again.port());
  EXPECT_TRUE(after.ok);
  EXPECT_EQ(missing_from(after, acknowledged), 0) << "of " << acknowledged.size()
                                                  << " acknowledged chips";
}

}  // namespace
