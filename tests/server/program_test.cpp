// program_test.cpp: orbiloom-server as a program: its options, Ctrl+C and SIGTERM, and no
// acknowledged change lost when it is killed in the middle of a stream of PUTs.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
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
