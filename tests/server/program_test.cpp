// program_test.cpp: orbiloom-server as a program: its options, Ctrl+C and SIGTERM, which
// addresses beside which take a port, the soft limit on open files it raises, and no
// acknowledged change lost when it is killed in the middle of a stream of PUTs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "running_fixture.h"

namespace {

TEST(ServerProgram, StopsCleanlyOnCtrlCAndSigterm) {
  for (int sig : {SIGINT, SIGTERM}) {
    scratch_folder folder;
    server_program program(folder.file(""), {"--port", "0", "--bind", "127.0.0.1"});
    ASSERT_GT(program.port(), 0) << program.output();
    EXPECT_EQ(exchange(program.port(), false).status, 200);
    program.signal(sig);
    EXPECT_EQ(program.wait_exit(10000), 0) << sig;
    EXPECT_NE(program.output().find("stopped"), std::string::npos) << sig;
    EXPECT_TRUE(std::filesystem::exists(folder.file("board.db")));  // the default file
  }
}

TEST(ServerProgram, RefusesOptionsItDoesNotKnow) {
  const std::vector<std::vector<std::string>> bad = {
      {"--port"}, {"--port", "x"}, {"--port", "70000"}, {"--port", "-1"}, {"--colour", "red"},
      {"--bind", "not-an-address", "--port", "0"}, {"--db", "/nonexistent-folder/b.db", "--port", "0"},
      {"--db", "", "--port", "0"}, {"--bind", "", "--port", "0"},
  };
  for (const auto& args : bad) {
    scratch_folder folder;
    server_program program(folder.file(""), args);
    EXPECT_EQ(program.port(), 0) << args[0];
    EXPECT_GT(program.wait_exit(10000), 0) << args[0];
  }
}

// One server per port: a second one on a port already served says so and exits, and the
// first goes on serving.
TEST(ServerProgram, ASecondServerOnAServedPortExitsWithAMessage) {
  scratch_folder folder;
  server_program first(folder.file(""), {"--port", "0", "--bind", "127.0.0.1", "--db", "a.db"});
  ASSERT_GT(first.port(), 0) << first.output();
  for (const char* bind : {"127.0.0.1", "0.0.0.0"}) {
    server_program second(folder.file(""), {"--port", std::to_string(first.port()), "--bind",
                                            bind, "--db", "b.db"});
    EXPECT_EQ(second.port(), 0) << bind;
    EXPECT_GT(second.wait_exit(10000), 0) << bind;
    EXPECT_NE(second.errors().find("port " + std::to_string(first.port())), std::string::npos)
        << bind << ": " << second.errors();
  }
  EXPECT_EQ(exchange(first.port(), false).status, 200);
}

// True when this machine can listen on IPv6 loopback.
bool have_ipv6() {
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) close(fd);
  return bound;
}

// "::" serves IPv4 peers too, so beside a server of every IPv4 address on the same port, in
// either order, the second is refused as on a taken port: the players never split over two
// boards.
TEST(ServerProgram, EveryIPv6AddressBesideEveryIPv4AddressIsATakenPort) {
  if (!have_ipv6()) GTEST_SKIP() << "no IPv6 here";
  const std::vector<std::string> any_ipv4 = {}, any_ipv6 = {"--bind", "::"};
  for (const auto& [first_bind, second_bind] : {std::pair(any_ipv4, any_ipv6),
                                                std::pair(any_ipv6, any_ipv4)}) {
    const std::string name = first_bind.empty() ? "IPv4 first" : "IPv6 first";
    scratch_folder folder;
    std::vector<std::string> args = {"--port", "0", "--db", "a.db"};
    args.insert(args.end(), first_bind.begin(), first_bind.end());
    server_program first(folder.file(""), args);
    ASSERT_GT(first.port(), 0) << name << ": " << first.errors();
    args = {"--port", std::to_string(first.port()), "--db", "b.db"};
    args.insert(args.end(), second_bind.begin(), second_bind.end());
    server_program second(folder.file(""), args);
    EXPECT_EQ(second.port(), 0) << name;
    EXPECT_GT(second.wait_exit(10000), 0) << name;
    EXPECT_NE(second.errors().find("port " + std::to_string(first.port())), std::string::npos)
        << name << ": " << second.errors();
    EXPECT_EQ(exchange(first.port(), false).status, 200) << name;  // over IPv4
  }
}

// One exchange with the server on [::1]:port: the raw reply, or "" when it cannot connect.
std::string exchange_over_ipv6(int port, const std::string& request) {
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  a.sin6_port = htons(uint16_t(port));
  std::string reply;
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()))
    reply = read_until_closed(fd, 5000);
  if (fd >= 0) close(fd);
  return reply;
}

// The lowest port the kernel gives connections their local ends from.
int below_local_ports() {
  int low = 32768, high = 0;
  if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%d %d", &low, &high) != 2) low = 32768;
    std::fclose(range);
  }
  return low;
}

// One IPv6 address is not every address: a server on ::1 and one on every IPv4 address (or on
// 127.0.0.1) share a port, in either order, and serve two boards.
TEST(ServerProgram, OneIPv6AddressBesideIPv4OnTheSamePortAreTwoServers) {
  if (!have_ipv6()) GTEST_SKIP() << "no IPv6 here";
  const std::vector<std::string> ipv6 = {"--bind", "::1"}, any_ipv4 = {},
                                 loopback_ipv4 = {"--bind", "127.0.0.1"};
  for (const auto& [first_bind, second_bind] :
       {std::pair(ipv6, any_ipv4), std::pair(any_ipv4, ipv6), std::pair(ipv6, loopback_ipv4)}) {
    const std::string name = (first_bind.empty() ? "every IPv4" : first_bind[1]) + " first, " +
                             (second_bind.empty() ? "every IPv4" : second_bind[1]) + " second";
    scratch_folder folder;
    std::unique_ptr<server_program> first, second;
    // NOTE: a port the kernel chooses lies where it also chooses the local ports of
    // connections, and tests beside this one open thousands, which can take it on the other
    // family; so the port lies below that range, and another is tried when one is taken.
    // Servers that could not share a port would fail every time.
    for (int attempt = 0; attempt < 8 && !(second && second->port()); attempt++) {
      const int chosen = below_local_ports() - 1 - int(getpid() % 8192) - attempt * 1021;
      std::vector<std::string> args = {"--port", std::to_string(chosen), "--db", "a.db"};
      args.insert(args.end(), first_bind.begin(), first_bind.end());
      second.reset();
      first = std::make_unique<server_program>(folder.file(""), args);
      if (!first->port()) {
        std::printf("%s: %s", name.c_str(), first->errors().c_str());
        continue;
      }
      args = {"--port", std::to_string(first->port()), "--db", "b.db"};
      args.insert(args.end(), second_bind.begin(), second_bind.end());
      second = std::make_unique<server_program>(folder.file(""), args);
      if (!second->port()) std::printf("%s: %s", name.c_str(), second->errors().c_str());
    }
    ASSERT_TRUE(second && second->port()) << name;
    ASSERT_EQ(second->port(), first->port()) << name << ": " << second->errors();
    // A chip put through IPv4 is on that server's board only.
    const std::string chip = "<c x=\"0.5\" y=\"0.5\" i=\"77\" p=\"1\" />";
    const int port = first->port();
    ASSERT_EQ(exchange(port, true, "<ob><board><set>" + chip + "</set></board></ob>").status, 200)
        << name;
    const client_reply over_ipv4 = exchange(port, false);
    EXPECT_NE(over_ipv4.body.find("i=\"77\""), std::string::npos) << name;
    const std::string over_ipv6 = exchange_over_ipv6(port, "GET /update HTTP/1.0\r\n\r\n");
    EXPECT_EQ(status_of(over_ipv6), 200) << name;
    EXPECT_EQ(over_ipv6.find("i=\"77\""), std::string::npos) << name;
    EXPECT_EQ(first->wait_exit(0), -1) << name;
    EXPECT_EQ(second->wait_exit(0), -1) << name;
  }
}

// Started with a soft limit of 1,024 open files and a hard one of 9,000, the server raises its
// soft limit and holds 2,048 idle connections (64 addresses of 32, the most one may hold), none
// closed to make room, and answers a request on the newest of each address.
TEST(ServerProgram, RaisesItsSoftLimitOnOpenFilesToHoldTheConnectionsTheHardOneAllows) {
  constexpr unsigned kSoft = 1024, kHard = 9000;
  constexpr int kAddresses = 64, kPerAddress = 32;
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max < kHard)
    GTEST_SKIP() << "the hard limit on open files here is " << own.rlim_max
                 << ", below the " << kHard << " this test gives the server";
  // This process holds the peers' side of every connection.
  own.rlim_cur = std::max<rlim_t>(own.rlim_cur, kAddresses * kPerAddress + 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
  scratch_folder folder;
  server_program program(folder.file(""), {"--port", "0", "--bind", "127.0.0.1"}, kHard, kSoft);
  ASSERT_GT(program.port(), 0) << program.errors();
  std::vector<std::unique_ptr<raw_peer>> idle;
  for (int a = 0; a < kAddresses; a++) {
    const std::string from = "127.0.0." + std::to_string(2 + a);
    for (int c = 0; c < kPerAddress; c++) {
      idle.push_back(std::make_unique<raw_peer>(program.port(), from.c_str()));
      ASSERT_TRUE(idle.back()->connected()) << idle.size();
    }
  }
  // The daemon takes connections in the order they came, so once a request from behind them
  // all is answered, it has taken every one of them, and closed those it made room with.
  EXPECT_EQ(exchange(program.port(), false).status, 200);
  int closed = 0;
  for (auto& peer : idle) closed += peer->closed_within(0);
  EXPECT_EQ(closed, 0);
  // Every address's newest connection, the last the daemon took of it, is answered: the
  // server holds it. NOTE: one request an address, not 2,048 at once: the daemon counts a
  // connection's silence from the last time it read from it, and under a sanitizer it reads
  // a burst of 2,048 so slowly that the last of them pass the 10 s after which it closes a
  // silent connection, requests unread.
  int answered = 0;
  auto newest = [&](int a) { return idle[size_t((a + 1) * kPerAddress - 1)].get(); };
  for (int a = 0; a < kAddresses; a++) newest(a)->send("GET /update HTTP/1.0\r\n\r\n");
  for (int a = 0; a < kAddresses; a++)
    answered += status_of(newest(a)->read_all(5000)) == 200;
  EXPECT_EQ(answered, kAddresses);
}

// A client thread sends 1,000 PUTs, each creating one chip; the server is killed once 300
// have been answered. After a restart on the same file every answered chip is there.
TEST(ServerProgram, EveryAcknowledgedChangeSurvivesSigkill) {
  scratch_folder folder;
  auto program = std::make_unique<server_program>(
      folder.file(""), std::vector<std::string>{"--port", "0", "--db", "board.db"});
  const int port = program->port();
  ASSERT_GT(port, 0);
  // The empty board's cookie: the board's origin, revision 0.
  const revision origin = std::stoll(attribute_value(exchange(port, false).body, "time"));
  std::atomic<int> acknowledged{0};
  std::vector<int> acked_ids;
  std::thread client([&] {
    for (int id = 1; id <= 1000; id++) {
      const std::string body = "<ob><board><set><c x=\"0.5\" y=\"0.5\" i=\"" + std::to_string(id) +
                               "\" p=\"" + std::to_string(id % 24) + "\" /></set></board></ob>";
      if (exchange(port, true, body).status == 200) {
        acked_ids.push_back(id);
        acknowledged++;
      }
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (acknowledged.load() < 300 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  program->signal(SIGKILL);
  EXPECT_EQ(program->wait_exit(10000), 128 + SIGKILL);
  client.join();
  ASSERT_GE(acked_ids.size(), 300u);
  ASSERT_LT(acked_ids.size(), 1000u);  // the kill came in the middle

  program = std::make_unique<server_program>(
      folder.file(""), std::vector<std::string>{"--port", "0", "--db", "board.db"});
  ASSERT_GT(program->port(), 0);
  const client_reply whole = exchange(program->port(), false);
  ASSERT_EQ(whole.status, 200);
  board_request board;
  ASSERT_TRUE(read_request(whole.body, board));
  std::set<int> present;
  for (const stored_chip& c : board.set) present.insert(c.id);
  for (int id : acked_ids) EXPECT_TRUE(present.count(id)) << id;
  // The revisions go on from where they were, on the same board.
  const client_reply next = exchange(program->port(), true, "<ob><board tempo=\"0.5\" /></ob>");
  EXPECT_NE(next.body.find("time=\"" + std::to_string(origin + revision(present.size()) + 1) + "\""),
            std::string::npos) << next.body;
}

}  // namespace
