// server_bench.cpp: the board server under ab on loopback, one connection per request: polls
// (a PUT of the bare root with the current "last"), change-PUTs (one chip moved) and the whole
// board's GET, against a board of 1,000 chips, each beside nginx serving a static file of the
// same size as the reply (in turns), started by the bench on a private port and configuration.
// Then the 99th percentile of a poll's time, four players polling 50 times a second each,
// while one client loops 4 MiB PUTs, and while 200 idle peers (on 127.0.0.2) hold
// connections. Last, the crowd: peers on 64 addresses hold 32 connections each, idle or
// trickling, and reopen whatever is closed, while a player polls every 0.5 s, against the
// server with its own limits and against nginx as it runs here. And players coming back from
// "0" to a board of 15,000 chips with 250-byte names, beside players joining it (the whole
// board's GET). Runs in a temporary directory.
// Usage: server_bench [requests per run]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/crowd.h"
#include "server/http.h"
#include "server/merge.h"

namespace {

namespace fs = std::filesystem;

constexpr int kChips = 1000;
constexpr int kConcurrency = 4;
constexpr double kPollTarget = 0.5;     // polls per second, as a share of nginx's rate
constexpr double kChangeTarget = 0.2;   // change-PUTs per second, as a share of nginx's rate
constexpr double kWholeTarget = 0.5;    // whole-board GETs per second, as a share of nginx's rate
constexpr double kP99TargetMs = 50.0;   // a poll's 99th percentile beside a heavy or idle crowd
constexpr int kLatencyPolls = 2000;     // polls timed for each percentile
constexpr int kPollers = 4;             // players polling at once
constexpr auto kPollPace = std::chrono::milliseconds(20);  // each player's polls: 200/s in all
constexpr int kIdlePeers = 200;
constexpr auto kLoadBound = std::chrono::seconds(60);  // no timed phase runs longer
constexpr int kCrowdAddresses = 64;
constexpr int kCrowdPerAddress = 32;
constexpr int kCrowdPolls = 20;
constexpr auto kCrowdPollEvery = std::chrono::milliseconds(500);
constexpr int kCrowdPollLimitMs = 2000;  // a poll answered later counts as not answered
constexpr int kLongChips = 15000;       // the board that players come back to from "0"
constexpr size_t kLongNameBytes = 250;
constexpr double kFromZeroTarget = 0.5;  // replies from "0" a second, as a share of whole GETs

struct ab_result {
  double per_second = 0.0;
  long document_bytes = 0;
  long non_2xx = 0;
};

std::string slurp_command(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

long number_after(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  return at == std::string::npos ? 0 : std::atol(text.c_str() + at + label.size());
}

// ab against url; a PUT of body_file when it is given, else a GET.
ab_result run_ab(const std::string& url, int requests, const std::string& body_file = "") {
  std::string command = "ab -q -n " + std::to_string(requests) + " -c " +
                        std::to_string(kConcurrency);
  if (!body_file.empty()) command += " -u " + body_file + " -T text/xml";
  const std::string out = slurp_command(command + " '" + url + "' 2>&1");
  ab_result r;
  const size_t at = out.find("Requests per second:");
  if (at != std::string::npos) r.per_second = std::atof(out.c_str() + at + 20);
  r.document_bytes = number_after(out, "Document Length:");
  r.non_2xx = number_after(out, "Non-2xx responses:");
  if (at == std::string::npos) std::fprintf(stderr, "ab failed:\n%s\n", out.c_str());
  return r;
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A port no one listens on now (the kernel's choice for a socket bound to port 0).
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

bool accepts(int port) {
  const int fd = open_from(port, "127.0.0.1");
  pollfd p{fd, POLLOUT, 0};
  const bool connected = fd >= 0 && poll(&p, 1, 100) == 1 && !(p.revents & (POLLERR | POLLHUP));
  if (fd >= 0) close(fd);
  return connected;
}

// One request over its own connection, as the client sends it; gives the reply's body (empty
// when the server did not answer within 10 s).
std::string exchange_raw(int port, const std::string& body) {
  return timed_exchange(port, put_request(body), 10000).body;
}

// The "time" of a reply, or "" when it has none.
std::string time_of(const std::string& reply) {
  const size_t at = reply.find("time=\"");
  if (at == std::string::npos) return "";
  return reply.substr(at + 6, reply.find('"', at + 6) - at - 6);
}

// kPollers players' polls in a row, each sent when due at a steady pace and sending the
// "time" of the reply before as its "last", as a client does: each poll's time in ms, counted
// from when it was due, so that a poll that waits behind one held up is delayed too.
void poll_in_turn(int port, std::string last, std::vector<double>& ms) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kLatencyPolls / kPollers && std::chrono::steady_clock::now() < start + kLoadBound;
       i++) {
    const auto due = start + i * kPollPace;
    std::this_thread::sleep_until(due);
    const std::string reply = exchange_raw(port, "<ob last=\"" + last + "\" />");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - due)
                     .count());
    if (!time_of(reply).empty()) last = time_of(reply);
  }
}

// The 99th percentile, in ms, of kLatencyPolls polls by kPollers players at once.
double poll_p99_ms(int port, const std::string& first_last) {
  std::vector<std::vector<double>> each(kPollers);
  std::vector<std::thread> pollers;
  for (auto& ms : each) pollers.emplace_back([&] { poll_in_turn(port, first_last, ms); });
  for (std::thread& t : pollers) t.join();
  std::vector<double> ms;
  for (const auto& e : each) ms.insert(ms.end(), e.begin(), e.end());
  std::sort(ms.begin(), ms.end());
  return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// nginx with its own configuration under dir, one worker, serving dir/www on port.
pid_t start_nginx(const fs::path& dir, int port) {
  const std::string d = dir.string();
  write_file(dir / "nginx.conf",
             "daemon off; master_process off; worker_processes 1;\n"
             "pid " + d + "/nginx.pid; error_log " + d + "/error.log;\n"
             "events { worker_connections 1024; }\n"
             "http { access_log off; default_type text/xml;\n"
             "  server { listen 127.0.0.1:" + std::to_string(port) + "; root " + d + "/www; } }\n");
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("nginx", "nginx", "-q", "-c", (d + "/nginx.conf").c_str(), "-p", d.c_str(), nullptr);
    _exit(127);
  }
  for (int i = 0; i < 500 && !accepts(port); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pid;
}

std::string chips_document() {
  std::string chips;
  for (int id = 1; id <= kChips; id++)
    chips += "<c x=\"" + std::to_string(0.5 - id * 0.0007) + "\" y=\"" +
             std::to_string(0.3 + id * 0.0003) + "\" i=\"" + std::to_string(id) + "\" p=\"" +
             std::to_string(id % 24) + "\" />";
  return "<ob><board tempo=\"0.4\"><set>" + chips + "</set></board></ob>";
}

// A body of about 4 MiB that a client may send: moves of the board's chips, each with the
// longest sample name, as many as fit (ids 1.. kChips in turn, so each id comes about 14
// times and only its last counts): 4 MiB to read and 1,000 chips to store each time, and the
// poll after it carries those 1,000 chips back (about 300 KB).
std::string heavy_document() {
  const std::string name(kMaxSampleBytes, 'n');
  std::string chips;
  for (int n = 0; chips.size() < kMaxBodyBytes - 400; n++)
    chips += "<c x=\"" + std::to_string(0.25 + n * 1e-6) + "\" y=\"0.5\" i=\"" +
             std::to_string(1 + n % kChips) + "\" s=\"" + name + "\" p=\"3\" />";
  return "<ob><board><set>" + chips + "</set></board></ob>";
}

// The poll's 99th percentile while one client loops heavy PUTs.
double p99_beside_heavy_puts(int port, const std::string& last, int& heavy_puts) {
  const std::string heavy = heavy_document();
  std::atomic<bool> stop{false};
  std::atomic<int> done{0};
  std::thread loader([&] {
    const auto give_up = std::chrono::steady_clock::now() + kLoadBound;
    while (!stop.load() && std::chrono::steady_clock::now() < give_up) {
      exchange_raw(port, heavy);
      done++;
    }
  });
  while (done.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double p99 = poll_p99_ms(port, last);
  stop = true;
  loader.join();
  heavy_puts = done.load();
  return p99;
}

// The poll's 99th percentile while kIdlePeers connections from 127.0.0.2 stay open and silent.
double p99_beside_idle_peers(int port, int& held) {
  std::vector<int> idle;
  for (int i = 0; i < kIdlePeers; i++) {
    const int fd = open_from(port, "127.0.0.2");
    if (fd >= 0) idle.push_back(fd);
  }
  const std::string last = time_of(exchange_raw(port, "<ob />"));
  const double p99 = poll_p99_ms(port, last);
  held = 0;
  for (int fd : idle) {
    pollfd p{fd, POLLIN, 0};
    held += poll(&p, 1, 0) == 0;  // neither data nor a close: still held open
    close(fd);
  }
  return p99;
}

// The player's polls beside the crowd.
struct crowd_result {
  int answered = 0;        // 200 and whole, within kCrowdPollLimitMs
  double slowest = 0.0;    // seconds, of those answered
  int held = 0;            // the crowd's connections open at the end
  int reopened = 0;
};

// kCrowdPolls polls of `request` to port, paced, beside the crowd; it waits at most 10 s for
// the crowd to hold half its connections.
crowd_result polls_beside_crowd(int port, const std::string& request) {
  crowd peers(port, kCrowdAddresses, kCrowdPerAddress);
  const auto ready_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (peers.held() < kCrowdAddresses * kCrowdPerAddress / 2 &&
         std::chrono::steady_clock::now() < ready_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  crowd_result r;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCrowdPolls; i++) {
    std::this_thread::sleep_until(start + i * kCrowdPollEvery);
    const timed_reply reply = timed_exchange(port, request, kCrowdPollLimitMs);
    if (reply.status != 200 || !reply.whole) continue;
    r.answered++;
    r.slowest = std::max(r.slowest, reply.seconds);
  }
  r.held = peers.held();
  r.reopened = peers.reopened();
  return r;
}

// Fills the board file with kChips chips.
void fill_board(const std::string& db) {
  board_store store(db);
  std::string reply;
  answer(store, true, chips_document(), reply);
}

// Fills the board file with kLongChips chips with names of kLongNameBytes, in bodies that the
// server takes.
void fill_long_board(const std::string& db) {
  board_store store(db);
  const std::string name(kLongNameBytes, 'n');
  std::string chips, reply;
  for (int id = 1; id <= kLongChips; id++) {
    chips += "<c x=\"" + std::to_string(0.5 - id * 0.00005) + "\" y=\"0.25\" i=\"" +
             std::to_string(id) + "\" s=\"" + name + "\" p=\"4\" />";
    if (id % 5000 == 0) {
      answer(store, true, "<ob><board><set>" + chips + "</set></board></ob>", reply);
      chips.clear();
    }
  }
}

// Replies from "0" a second on the long board, beside its whole board's GET.
void print_from_zero(const ab_result& from_zero, const ab_result& whole) {
  const double ratio = whole.per_second > 0 ? from_zero.per_second / whole.per_second : 0.0;
  std::printf("from \"0\" on %d chips with %zu-byte names %7.0f /s (%ld-byte reply, %ld not 200)"
              "   whole GET %7.0f /s (%ld bytes)   ratio %.2f   target >= %.1f  %s\n",
              kLongChips, kLongNameBytes, from_zero.per_second, from_zero.document_bytes,
              from_zero.non_2xx, whole.per_second, whole.document_bytes, ratio, kFromZeroTarget,
              ratio >= kFromZeroTarget ? "met" : "MISSED");
}

void print_ratio(const char* what, const ab_result& ours, const ab_result& nginx, double target) {
  const double ratio = nginx.per_second > 0 ? ours.per_second / nginx.per_second : 0.0;
  std::printf("%-11s %9.0f /s (%ld-byte reply, %ld not 200)   nginx %9.0f /s   ratio %.2f   "
              "target >= %.1f  %s\n",
              what, ours.per_second, ours.document_bytes, ours.non_2xx, nginx.per_second, ratio,
              target, ratio >= target ? "met" : "MISSED");
}

void print_crowd(const crowd_result& ours, const crowd_result& nginx) {
  std::printf("polls beside a crowd of %d x %d (%d held, %d reopened): %d/%d answered within "
              "%.0f s, slowest %.0f ms   nginx %d/%d (%d held)   target all  %s\n",
              kCrowdAddresses, kCrowdPerAddress, ours.held, ours.reopened, ours.answered,
              kCrowdPolls, kCrowdPollLimitMs / 1000.0, ours.slowest * 1000, nginx.answered,
              kCrowdPolls, nginx.held, ours.answered == kCrowdPolls ? "met" : "MISSED");
}

void print_p99(const char* what, double ms) {
  std::printf("poll p99 %-34s %7.2f ms   target < %.0f ms  %s\n", what, ms, kP99TargetMs,
              ms < kP99TargetMs ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 20000;
  std::string pattern = (fs::temp_directory_path() / "orbiloom-server-bench-XXXXXX").string();
  const fs::path dir = mkdtemp(pattern.data());
  fs::create_directory(dir / "www");
  chmod(dir.c_str(), 0755);  // the nginx worker may run as another user

  fill_board((dir / "board.db").string());

  server_options options;
  options.port = 0;
  options.bind = "127.0.0.1";
  options.db = (dir / "board.db").string();
  options.address_limit = kIdlePeers + 8;  // the idle peers all stand on one address
  options.connection_timeout = 120;       // and stay for the whole run
  std::string error;
  if (!server_start(options, error)) {
    std::fprintf(stderr, "server_bench: %s\n", error.c_str());
    return 1;
  }
  const int ours = server_port();
  // The cookie of the board as it stands, as a player that has caught up sends it.
  const std::string last = time_of(exchange_raw(ours, "<ob />"));
  write_file(dir / "poll.xml", "<ob last=\"" + last + "\" />");
  write_file(dir / "change.xml", "<ob last=\"" + last +
                                     "\"><board><set><c x=\"0.125\" y=\"0.5\" i=\"500\" p=\"7\" />"
                                     "</set></board></ob>");
  const std::string url = "http://127.0.0.1:" + std::to_string(ours) + "/update?p=1.0.1-m";
  const ab_result polls = run_ab(url, requests, (dir / "poll.xml").string());
  const ab_result changes = run_ab(url, requests, (dir / "change.xml").string());
  const ab_result whole = run_ab(url, requests);
  int heavy_puts = 0, held = 0;
  const double heavy_p99 = p99_beside_heavy_puts(ours, time_of(exchange_raw(ours, "<ob />")),
                                                 heavy_puts);
  const double idle_p99 = p99_beside_idle_peers(ours, held);
  server_stop();
  // The crowd meets the server's own limits.
  options.address_limit = server_options().address_limit;
  options.connection_timeout = server_options().connection_timeout;
  if (!server_start(options, error)) {
    std::fprintf(stderr, "server_bench: %s\n", error.c_str());
    return 1;
  }
  const crowd_result crowd_ours =
      polls_beside_crowd(server_port(), put_request("<ob last=\"" + last + "\" />"));
  server_stop();
  // Players coming back from "0" to a long board, beside those joining it.
  fill_long_board((dir / "long.db").string());
  options.db = (dir / "long.db").string();
  if (!server_start(options, error)) {
    std::fprintf(stderr, "server_bench: %s\n", error.c_str());
    return 1;
  }
  write_file(dir / "from-zero.xml", "<ob last=\"0\" />");
  const std::string long_url =
      "http://127.0.0.1:" + std::to_string(server_port()) + "/update?p=1.0.1-m";
  const int long_requests = std::max(200, requests / 20);
  const ab_result from_zero = run_ab(long_url, long_requests, (dir / "from-zero.xml").string());
  const ab_result long_whole = run_ab(long_url, long_requests);
  server_stop();

  write_file(dir / "www" / "poll.xml", std::string(size_t(polls.document_bytes), 'p'));
  write_file(dir / "www" / "change.xml", std::string(size_t(changes.document_bytes), 'c'));
  write_file(dir / "www" / "whole.xml", std::string(size_t(whole.document_bytes), 'w'));
  const int port = free_port();
  const pid_t nginx = start_nginx(dir, port);
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  const ab_result nginx_polls = run_ab(base + "poll.xml", requests);
  const ab_result nginx_changes = run_ab(base + "change.xml", requests);
  const ab_result nginx_whole = run_ab(base + "whole.xml", requests);
  const crowd_result crowd_nginx = polls_beside_crowd(port, "GET /poll.xml HTTP/1.0\r\n\r\n");
  kill(nginx, SIGTERM);
  waitpid(nginx, nullptr, 0);

  std::printf("board of %d chips; ab, %d requests per run, %d at once, one connection each\n",
              kChips, requests, kConcurrency);
  print_ratio("polls", polls, nginx_polls, kPollTarget);
  print_ratio("change-PUTs", changes, nginx_changes, kChangeTarget);
  print_ratio("whole GETs", whole, nginx_whole, kWholeTarget);
  char heavy[64], idle[64];
  std::snprintf(heavy, sizeof heavy, "beside 4 MiB PUTs (%d sent)", heavy_puts);
  std::snprintf(idle, sizeof idle, "beside %d idle peers (%d held)", kIdlePeers, held);
  print_p99(heavy, heavy_p99);
  print_p99(idle, idle_p99);
  print_crowd(crowd_ours, crowd_nginx);
  print_from_zero(from_zero, long_whole);
  fs::remove_all(dir);
  return 0;
}
