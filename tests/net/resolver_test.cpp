// resolver_test.cpp: name lookups that stall. This binary brings its own resolver in place of
// the system's, so that no name it asks for reaches a real one: numeric addresses are read as
// they are, "localhost" is 127.0.0.1, a name ending in ".stall" blocks until the test lets it
// go, and every other name is unknown.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/net.h"
#include "scripted_server.h"

namespace {

// One answer: the addrinfo and the address it points at, freed together.
struct Answer {
  addrinfo info{};
  sockaddr_in address{};
};

std::mutex resolver_mutex;
std::condition_variable stall_released;
bool released = false;              // under resolver_mutex
std::vector<std::string> asked;     // under resolver_mutex: every name looked up by name
std::atomic<int> stalled{0};        // lookups blocked right now

int answer(in_addr at, addrinfo** res) {
  auto* a = new Answer;
  a->address.sin_family = AF_INET;
  a->address.sin_addr = at;
  a->info.ai_family = AF_INET;
  a->info.ai_socktype = SOCK_STREAM;
  a->info.ai_addrlen = sizeof a->address;
  a->info.ai_addr = reinterpret_cast<sockaddr*>(&a->address);
  *res = &a->info;
  return 0;
}

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Blocks as a resolver whose server never answers does, until released (or 30 s).
int stall() {
  std::unique_lock<std::mutex> lock(resolver_mutex);
  stalled.fetch_add(1);
  stall_released.wait_for(lock, std::chrono::seconds(30), [] { return released; });
  stalled.fetch_sub(1);
  return EAI_AGAIN;
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char*, const addrinfo* hints, addrinfo** res) {
  in_addr at{};
  if (node && inet_pton(AF_INET, node, &at) == 1) return answer(at, res);
  if (!node || (hints && (hints->ai_flags & AI_NUMERICHOST))) return EAI_NONAME;
  {
    std::lock_guard<std::mutex> guard(resolver_mutex);
    asked.push_back(node);
  }
  if (std::strcmp(node, "localhost") == 0) return answer(in_addr{htonl(INADDR_LOOPBACK)}, res);
  if (ends_with(node, ".stall")) return stall();
  return EAI_NONAME;
}

extern "C" void freeaddrinfo(addrinfo* res) {
  // info is Answer's first member.
  delete reinterpret_cast<Answer*>(res);
}

namespace {

int ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count());
}

// A GET of url: the client's result.
int get(std::string url) {
  char* path = nullptr;
  int result = http_parse_url(&url[0], &path);
  if (result == 0) {
    char* data = nullptr;
    result = http_get(path, &data, nullptr, nullptr);
    std::free(data);
  }
  std::free(path);
  return result;
}

std::vector<std::string> names_asked() {
  std::lock_guard<std::mutex> guard(resolver_mutex);
  return asked;
}

// Each test starts with a resolver that stalls and has been asked nothing, and ends with
// every stalled lookup let go, their threads out of the resolver, and no quit begun.
class Resolver : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> guard(resolver_mutex);
    released = false;
    asked.clear();
  }
  void TearDown() override {
    {
      std::lock_guard<std::mutex> guard(resolver_mutex);
      released = true;
    }
    stall_released.notify_all();
    EXPECT_TRUE(eventually([] { return stalled.load() == 0; }, 5000));
    jobs_quit_deadline.store(0);
  }
};

ScriptedServer::Script ok() {
  return [](Connection& c) {
    c.read_request();
    c.send("HTTP/1.0 200 OK\r\nContent-length: 5\r\n\r\n<ob/>");
  };
}

}  // namespace

TEST_F(Resolver, NamesGoToTheReplacedResolver) {
  ScriptedServer server(ok());
  EXPECT_EQ(get("http://localhost:" + std::to_string(server.port()) + "/x"), 200);
  EXPECT_EQ(get("http://board.example:" + std::to_string(server.port()) + "/x"), -1);
  EXPECT_EQ(names_asked(), (std::vector<std::string>{"localhost", "board.example"}));
}

TEST_F(Resolver, AStalledLookupEndsTheRequestWithinItsBound) {
  ScriptedServer server(ok());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get("http://board.stall:" + std::to_string(server.port()) + "/x"), -1);
  const int took = ms_since(start);
  // Against a request that waits for the stalled lookup (for ever), or gives it up early.
  EXPECT_GE(took, http_timeout_ms - 50);
  EXPECT_LT(took, http_timeout_ms + 1000);
  EXPECT_EQ(stalled.load(), 1);  // the lookup itself is still blocked
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(Resolver, AQuitThatBeginsDuringAStalledLookupEndsItAtTheQuitsDeadline) {
  ScriptedServer server(ok());
  std::atomic<long long> quit_at{0};
  // Once the lookup blocks, the quit begins with its deadline already reached.
  std::thread quit([&] {
    if (!eventually([] { return stalled.load() == 1; }, 5000)) return;
    const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    quit_at.store(now);
    jobs_quit_deadline.store(now);
  });
  EXPECT_EQ(get("http://board.stall:" + std::to_string(server.port()) + "/x"), -1);
  const long long ended = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
  quit.join();
  ASSERT_NE(quit_at.load(), 0);
  // Against a lookup wait that ignores the quit and runs on to its silence bound (4 s).
  EXPECT_LT(ended - quit_at.load(), 500);
}
