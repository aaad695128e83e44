// http_test.cpp: the HTTP/1.0 client against scripted servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/net.h"
#include "scripted_server.h"

namespace {

const std::string kAgent = "varno/3 ($Date: 1998/09/23 06:19:15 $)";
const std::string kQuery = "?p=1.0.1-m";

// The result of parsing url, with what the parse left behind.
struct Parsed {
  int result;
  std::string server;  // "(null)" when none
  int port;
  std::string path;    // "(null)" when none
};

Parsed parse(const std::string& url) {
  std::vector<char> text(url.begin(), url.end());
  text.push_back('\0');
  char* path = nullptr;
  Parsed p;
  p.result = http_parse_url(text.data(), &path);
  p.server = http_server ? http_server : "(null)";
  p.port = http_port;
  p.path = path ? path : "(null)";
  std::free(path);
  return p;
}

// A reply from a GET of url, and the body when there is one.
struct Reply {
  int result = 0;
  std::string body;
  int length = -1;
};

// Parses url and, when it parses, makes one request on its path with `call`, which gives the
// result and stores the reply's body and length; the body is copied out and freed.
Reply request_at(const std::string& url,
                 const std::function<int(char* path, char** data, int* length)>& call) {
  std::vector<char> text(url.begin(), url.end());
  text.push_back('\0');
  char* path = nullptr;
  Reply r;
  r.result = http_parse_url(text.data(), &path);
  if (r.result < 0) return r;
  char* data = nullptr;
  r.result = call(path, &data, &r.length);
  if (data) r.body.assign(data, static_cast<size_t>(r.length));
  std::free(data);
  std::free(path);
  return r;
}

Reply get(const std::string& url) {
  return request_at(url, [](char* path, char** data, int* length) {
    char type[16] = "junk";
    const int result = http_get(path, data, length, type);
    EXPECT_STREQ(type, "");
    return result;
  });
}

Reply put(const std::string& url, const std::string& body, int overwrite, const char* type) {
  return request_at(url, [&](char* path, char** data, int* length) {
    return http_putget(path, body.data(), static_cast<int>(body.size()), overwrite, type, data,
                       length, nullptr);
  });
}

// A server that reads one request and answers with reply, then closes.
ScriptedServer::Script answer(const std::string& reply) {
  return [reply](Connection& c) {
    c.read_request();
    c.send(reply);
  };
}

int ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count());
}

}  // namespace

// --- URLs ---

TEST(HttpUrl, SplitsHostPortAndPath) {
  struct Case {
    const char* url;
    Parsed want;
  } cases[] = {
      {"http://example.org:8888/update?p=1.0.1-m", {0, "example.org", 8888, "update?p=1.0.1-m"}},
      {"HTTP://Example.org/update", {0, "Example.org", 80, "update"}},
      {"hTtP://h/a/b", {0, "h", 80, "a/b"}},
      {"http://host", {0, "host", 80, ""}},
      {"http://h:8888?p=1.0.1-m", {0, "h", 8888, ""}},
      {"http://h:8888", {0, "h", 8888, ""}},
      {"http://h?p=1.0.1-m", {0, "h?p=1.0.1-m", 80, ""}},
      {"http://", {0, "", 80, ""}},
      {"http://:8888/update", {0, "", 8888, "update"}},
      {"http://h:abc/x", {-13, "(null)", 80, "(null)"}},
      {"http://h:/x", {-13, "(null)", 80, "(null)"}},
      {"http://h:70000/x", {-13, "(null)", 80, "(null)"}},
      {"http://h:99999999999999999999/x", {-13, "(null)", 80, "(null)"}},
      {"http://[::1]:8888/x", {-13, "(null)", 80, "(null)"}},
      {"ftp://h/x", {-12, "(null)", 80, "(null)"}},
      {"h:8888/update", {-12, "(null)", 80, "(null)"}},
      {"", {-12, "(null)", 80, "(null)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Parsed p = parse(c.url);
    EXPECT_EQ(p.result, c.want.result);
    EXPECT_EQ(p.server, c.want.server);
    EXPECT_EQ(p.port, c.want.port);
    EXPECT_EQ(p.path, c.want.path);
  }
}

TEST(HttpUrl, ParseCutsTheUrlAndFreesThePreviousPath) {
  char url[] = "http://h:81/p";
  char* path = static_cast<char*>(std::malloc(8));  // freed by the parse
  ASSERT_EQ(http_parse_url(url, &path), 0);
  EXPECT_STREQ(url, "http://h");
  EXPECT_STREQ(path, "p");
  std::free(path);
}

TEST(HttpUrl, HostsThatCannotResolveFailBeforeAnyConnection) {
  ScriptedServer server(answer("HTTP/1.0 200 OK\r\nContent-length: 2\r\n\r\nok"));
  const std::string port = std::to_string(server.port());
  for (const std::string& url : {"http://127.0.0.1" + kQuery, "http://:" + port + "/update",
                                std::string("http://")}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(get(url).result, -1);
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST(HttpUrl, LocalhostResolves) {
  ScriptedServer server(answer("HTTP/1.0 200 OK\r\nContent-length: 2\r\n\r\nok"));
  EXPECT_EQ(get("http://localhost:" + std::to_string(server.port()) + "/x").result, 200);
}

TEST(HttpUrl, RefusedConnectionIsMinus3) {
  int port;
  {
    ScriptedServer closed([](Connection&) {});
    port = closed.port();
  }
  EXPECT_EQ(get("http://127.0.0.1:" + std::to_string(port) + "/x").result, -3);
}

// --- Requests on the wire ---

TEST(HttpWire, GetAndPutBytesAreExact) {
  ScriptedServer server(answer("HTTP/1.0 200 OK\r\nContent-length: 5\r\n\r\n<ob/>"));
  const std::string body = "<ob last=\"17\"><board tempo=\"0.400000\" /></ob>";
  ASSERT_EQ(get(server.url("/update" + kQuery)).result, 200);
  ASSERT_EQ(put(server.url("/update" + kQuery), body, 0, "text/xml").result, 200);
  ASSERT_EQ(put(server.url("/u"), "abc", 1, nullptr).result, 200);
  ASSERT_EQ(get(server.url()).result, 200);
  const std::vector<std::string> want = {
      "GET /update?p=1.0.1-m HTTP/1.0\r\nUser-Agent: " + kAgent + "\r\n\r\n",
      "PUT /update?p=1.0.1-m HTTP/1.0\r\nUser-Agent: " + kAgent + "\r\nContent-length: " +
          std::to_string(body.size()) + "\r\nContent-type: text/xml\r\n\r\n" + body,
      "PUT /u HTTP/1.0\r\nUser-Agent: " + kAgent +
          "\r\nContent-length: 3\r\nControl: overwrite=1\r\n\r\nabc",
      "GET / HTTP/1.0\r\nUser-Agent: " + kAgent + "\r\n\r\n",
  };
  EXPECT_EQ(server.requests(), want);
}

TEST(HttpWire, LongPathIsCutAt256Characters) {
  ScriptedServer server(answer("HTTP/1.0 200 OK\r\nContent-length: 1\r\n\r\nx"));
  const std::string path(300, 'a');
  ASSERT_EQ(get(server.url("/" + path)).result, 200);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0],
            "GET /" + path.substr(0, 256) + " HTTP/1.0\r\nUser-Agent: " + kAgent + "\r\n\r\n");
}

// --- Replies ---

TEST(HttpReply, StatusHeadersAndBody) {
  struct Case {
    const char* name;
    std::string reply;
    int result;
    std::string body;
  } cases[] = {
      {"plain", "HTTP/1.0 200 OK\r\nContent-length: 5\r\n\r\n<ob/>", 200, "<ob/>"},
      {"1.1 and other headers", "HTTP/1.1 200 OK\r\nServer: x\r\nContent-Length: 3\r\n\r\nabc",
       200, "abc"},
      {"capitals, no blank", "HTTP/1.0 200 OK\r\nCONTENT-LENGTH:12\r\n\r\nhello world!", 200,
       "hello world!"},
      {"last match wins", "HTTP/1.0 200 OK\r\nContent-length: 2\r\ncontent-length: 4\r\n\r\nabcd",
       200, "abcd"},
      {"LF only", "HTTP/1.0 200 OK\nContent-length: 2\n\nok", 200, "ok"},
      {"bytes past the length", "HTTP/1.0 200 OK\r\nContent-length: 2\r\n\r\nokAND MORE", 200, "ok"},
      {"no length", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nbody", -9, ""},
      {"zero length", "HTTP/1.0 200 OK\r\nContent-length: 0\r\n\r\n", -9, ""},
      {"negative length", "HTTP/1.0 200 OK\r\nContent-length: -4\r\n\r\nbody", -9, ""},
      {"blank before colon", "HTTP/1.0 200 OK\r\nContent-length : 4\r\n\r\nbody", -9, ""},
      {"HTTP/2", "HTTP/2 200\r\nContent-length: 2\r\n\r\nok", -7, ""},
      {"no status", "HTTP/1.0\r\n\r\n", -7, ""},
      {"signed status", "HTTP/1.0 -12 x\r\n\r\n", -7, ""},
      {"garbage", "<html>\r\n", -7, ""},
      {"500", "HTTP/1.0 500 Internal\r\nContent-length: 2\r\n\r\nno", 500, ""},
      {"four digits read three", "HTTP/1.0 2000 x\r\nContent-length: 2\r\n\r\nok", 200, "ok"},
      {"headers end early", "HTTP/1.0 200 OK\r\nContent-length: 2\r\n", -6, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(answer(c.reply));
    const Reply r = get(server.url("/x"));
    EXPECT_EQ(r.result, c.result);
    if (c.result == 200) {
      EXPECT_EQ(r.body, c.body);
    }
  }
}

TEST(HttpReply, NotFoundReadsNoHeaders) {
  // The headers never come: reading them would wait for the whole time-out and fail.
  ScriptedServer server([](Connection& c) {
    c.read_request();
    c.send("HTTP/1.0 404 Not Found\r\n");
    c.wait_for_close();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get(server.url("/x")).result, 404);
  EXPECT_LT(ms_since(start), http_timeout_ms / 2);
}

TEST(HttpReply, ShortBodyIsMinus11AndLeavesTheBufferToTheCaller) {
  ScriptedServer server(answer("HTTP/1.0 200 OK\r\nContent-length: 12\r\n\r\nhello"));
  std::string url = server.url("/x");
  char* path = nullptr;
  ASSERT_EQ(http_parse_url(&url[0], &path), 0);
  char* data = nullptr;
  int length = 0;
  EXPECT_EQ(http_get(path, &data, &length, nullptr), -11);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(length, 12);
  EXPECT_EQ(std::string(data, 5), "hello");
  EXPECT_EQ(data[12], '\0');
  std::free(data);
  std::free(path);
}

TEST(HttpReply, NoPlaceForTheBodyIsMinus8) {
  char path[] = "x";
  EXPECT_EQ(http_get(path, nullptr, nullptr, nullptr), -8);
  EXPECT_EQ(http_putget(path, "a", 1, 0, "text/xml", nullptr, nullptr, nullptr), -8);
}

TEST(HttpReply, ServerClosingAtOnceIsMinus6) {
  ScriptedServer server([](Connection&) {});
  EXPECT_EQ(get(server.url("/x")).result, -6);
}

TEST(HttpReply, HugeLengthIsRefusedBeforeReadingTheBody) {
  // Were the 20 MiB taken, the read would end with the connection after 10 bytes: -11.
  ScriptedServer server(answer("HTTP/1.0 200 OK\r\nContent-length: 20971520\r\n\r\n0123456789"));
  EXPECT_EQ(get(server.url("/x")).result, -10);
  ScriptedServer overflow(
      answer("HTTP/1.0 200 OK\r\nContent-length: 99999999999999999999999\r\n\r\n0123456789"));
  EXPECT_EQ(get(overflow.url("/x")).result, -10);
  ScriptedServer at_limit(answer("HTTP/1.0 200 OK\r\nContent-length: " +
                                 std::to_string(http_max_body) + "\r\n\r\n0123456789"));
  EXPECT_EQ(get(at_limit.url("/x")).result, -11);
}

TEST(HttpReply, ServerGoneBeforeTheBodyIsMinus5AndTheProcessLives) {
  ScriptedServer server([](Connection& c) {
    c.read_head();
    c.reset();
  });
  // Far more than the socket buffers hold, so the send meets the reset.
  const std::string body(32 << 20, 'x');
  EXPECT_EQ(put(server.url("/x"), body, 0, "text/xml").result, -5);
  EXPECT_EQ(get(server.url("/x")).result, -6);
}

// --- Time-outs ---

namespace {

// A listening socket on 127.0.0.1 that never accepts, whose queue is already full: a further
// connection is never completed (the kernel drops its handshake).
class FullListener {
 public:
  FullListener() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
    listen(listener_, 0);
    socklen_t size = sizeof at;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
    // Queued connections that nobody accepts, until one no longer completes.
    for (int i = 0; i < 8; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      fillers_.push_back(fd);
      connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 200) == 0) break;
    }
  }
  ~FullListener() {
    for (int fd : fillers_) close(fd);
    close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  int listener_;
  int port_ = 0;
  std::vector<int> fillers_;
};

// A reply whose body comes `chunk` bytes at a time, one chunk every `every_ms`.
ScriptedServer::Script trickle(const std::string& body, size_t chunk, int every_ms) {
  return [=](Connection& c) {
    c.read_request();
    c.send("HTTP/1.0 200 OK\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n");
    for (size_t at = 0; at < body.size(); at += chunk)
      if (!c.send(body.substr(at, chunk)) || !c.pause(every_ms)) return;
  };
}

}  // namespace

TEST(HttpTimeout, SilenceFailsTheRequestWithinTheBound) {
  struct Case {
    const char* name;
    ScriptedServer::Script script;
    int result;
  } cases[] = {
      {"never answers",
       [](Connection& c) {
         c.read_request();
         c.wait_for_close();
       },
       -6},
      {"stops after the status line",
       [](Connection& c) {
         c.read_request();
         c.send("HTTP/1.0 200 OK\r\n");
         c.wait_for_close();
       },
       -6},
      {"stops halfway through the body",
       [](Connection& c) {
         c.read_request();
         c.send("HTTP/1.0 200 OK\r\nContent-length: 40\r\n\r\n" + std::string(20, 'x'));
         c.wait_for_close();
       },
       -11},
      {"never reads the request body",
       [](Connection& c) {
         c.read_head();
         // Reading nothing more, so that the client's send stalls once the buffers are full.
         std::this_thread::sleep_for(std::chrono::milliseconds(http_timeout_ms + 1000));
       },
       -5},
  };
  const std::string big(32 << 20, 'x');
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.script);
    const auto start = std::chrono::steady_clock::now();
    const int result = c.result == -5 ? put(server.url("/x"), big, 0, "text/xml").result
                                      : get(server.url("/x")).result;
    EXPECT_EQ(result, c.result);
    const int took = ms_since(start);
    // Against a request given up before the silence bound, or held past it (for ever, by a
    // peer that never answers); 2 s past it is room for a wake-up on a loaded machine.
    EXPECT_GE(took, http_timeout_ms - 50);
    EXPECT_LT(took, http_timeout_ms + 2000);
  }
}

TEST(HttpTimeout, AConnectionThatNeverCompletesFailsWithinTheBound) {
  FullListener full;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get(full.url()).result, -3);
  const int took = ms_since(start);
  // Against a connect given up early, or left to the kernel's own minutes of retries.
  EXPECT_GE(took, http_timeout_ms - 50);
  EXPECT_LT(took, http_timeout_ms + 2000);
}

TEST(HttpTimeout, ABigReplyThroughASlowLinkIsReadWhole) {
  // 765 KB at 150 KB/s: longer than the silence bound in all, never silent for long.
  std::string body(765000, ' ');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  ScriptedServer server(trickle(body, 15000, 100));
  const auto start = std::chrono::steady_clock::now();
  const Reply r = get(server.url("/x"));
  EXPECT_EQ(r.result, 200);
  EXPECT_TRUE(r.body == body);
  EXPECT_GT(ms_since(start), http_timeout_ms) << "the reply must outlast the silence bound";
}

TEST(HttpTimeout, ABigUploadThroughASlowLinkGoesOutWhole) {
  // The server takes the 765 KB body at about 150 KB/s through a small window, so most of it
  // waits in the client's send queue, leaving slowly, long after the client's last send.
  const std::string body(765000, 'b');
  std::atomic<size_t> received{0};
  ScriptedServer server([&](Connection& c) {
    const int window = 16384;
    setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    c.read_head();
    std::vector<char> buf(15000);
    while (received.load() < body.size()) {
      const ssize_t n = recv(c.fd(), buf.data(), buf.size(), 0);
      if (n <= 0) return;
      received.fetch_add(static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // pause() would read on
    }
    c.send("HTTP/1.0 200 OK\r\nContent-length: 5\r\n\r\n<ob/>");
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(put(server.url("/x"), body, 0, "text/xml").result, 200);
  EXPECT_EQ(received.load(), body.size());
  EXPECT_GT(ms_since(start), http_timeout_ms) << "the upload must outlast the silence bound";
}

TEST(HttpTimeout, HeadersSentForEverFailTheRequestAtOnce) {
  ScriptedServer server([](Connection& c) {
    c.read_request();
    c.send("HTTP/1.0 200 OK\r\n");
    std::string flood;
    while (flood.size() < (1 << 16)) flood += "X: y\r\n";
    while (c.send(flood) && c.pause(0)) {
    }
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get(server.url("/x")).result, -6);
  // The flood is never silent: without the head's byte bound nothing but the quit ends the
  // request. Reading the 64 KiB a byte at a time takes a fraction of a second alone and up to
  // 3 s on a machine loaded to three times its cores.
  EXPECT_LT(ms_since(start), 3 * http_timeout_ms);
}

// Each reply's head has the whole bound to itself: what earlier replies took never counts.
TEST(HttpReply, EachReplysHeadIsBoundOnItsOwn) {
  struct Case {
    const char* what;
    int requests;
    size_t head;  // bytes of header lines in each reply
  } cases[] = {
      {"several hundred ordinary replies, whose heads pass the bound together", 700, 200},
      {"two replies whose heads each take more than half the bound", 2,
       static_cast<size_t>(http_max_head) * 3 / 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string headers;
    while (headers.size() < c.head) headers += "X-Padding: " + std::string(40, 'p') + "\r\n";
    ScriptedServer server(
        answer("HTTP/1.0 200 OK\r\n" + headers + "Content-length: 5\r\n\r\n<ob/>"));
    for (int i = 0; i < c.requests; ++i) ASSERT_EQ(get(server.url("/x")).result, 200) << i;
  }
}
