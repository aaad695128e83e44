// server_bench.cpp: the board server under ab on loopback, one connection per request: polls
// (a PUT of the bare root with the current "last") and change-PUTs (one chip moved) against a
// board of 1,000 chips, each beside nginx serving a static file of the same size as the reply,
// started by the bench on a private port and configuration. Runs in a temporary directory.
// Usage: server_bench [requests per run]
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "server/http.h"
#include "server/merge.h"

namespace {

namespace fs = std::filesystem;

constexpr int kChips = 1000;
constexpr int kConcurrency = 4;
constexpr double kPollTarget = 0.5;     // polls per second, as a share of nginx's rate
constexpr double kChangeTarget = 0.2;   // change-PUTs per second, as a share of nginx's rate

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
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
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

// Fills the board file with kChips chips; gives the revision it then stands at.
revision fill_board(const std::string& db) {
  board_store store(db);
  std::string reply;
  answer(store, true, chips_document(), reply);
  return store.current_revision();
}

void print_ratio(const char* what, const ab_result& ours, const ab_result& nginx, double target) {
  const double ratio = nginx.per_second > 0 ? ours.per_second / nginx.per_second : 0.0;
  std::printf("%-11s %9.0f /s (%ld-byte reply, %ld not 200)   nginx %9.0f /s   ratio %.2f   "
              "target >= %.1f  %s\n",
              what, ours.per_second, ours.document_bytes, ours.non_2xx, nginx.per_second, ratio,
              target, ratio >= target ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 20000;
  std::string pattern = (fs::temp_directory_path() / "orbiloom-server-bench-XXXXXX").string();
  const fs::path dir = mkdtemp(pattern.data());
  fs::create_directory(dir / "www");
  chmod(dir.c_str(), 0755);  // the nginx worker may run as another user

  const revision now = fill_board((dir / "board.db").string());
  const std::string last = std::to_string(now);
  write_file(dir / "poll.xml", "<ob last=\"" + last + "\" />");
  write_file(dir / "change.xml", "<ob last=\"" + last +
                                     "\"><board><set><c x=\"0.125\" y=\"0.5\" i=\"500\" p=\"7\" />"
                                     "</set></board></ob>");

  server_options options;
  options.port = 0;
  options.bind = "127.0.0.1";
  options.db = (dir / "board.db").string();
  std::string error;
  if (!server_start(options, error)) {
    std::fprintf(stderr, "server_bench: %s\n", error.c_str());
    return 1;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(server_port()) + "/update?p=1.0.1-m";
  const ab_result polls = run_ab(url, requests, (dir / "poll.xml").string());
  const ab_result changes = run_ab(url, requests, (dir / "change.xml").string());
  server_stop();

  write_file(dir / "www" / "poll.xml", std::string(size_t(polls.document_bytes), 'p'));
  write_file(dir / "www" / "change.xml", std::string(size_t(changes.document_bytes), 'c'));
  const int port = free_port();
  const pid_t nginx = start_nginx(dir, port);
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  const ab_result nginx_polls = run_ab(base + "poll.xml", requests);
  const ab_result nginx_changes = run_ab(base + "change.xml", requests);
  kill(nginx, SIGTERM);
  waitpid(nginx, nullptr, 0);

  std::printf("board of %d chips; ab, %d requests per run, %d at once, one connection each\n",
              kChips, requests, kConcurrency);
  print_ratio("polls", polls, nginx_polls, kPollTarget);
  print_ratio("change-PUTs", changes, nginx_changes, kChangeTarget);
  fs::remove_all(dir);
  return 0;
}
