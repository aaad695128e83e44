// running_fixture.cpp: the in-process server, client exchanges, raw peers and the server
// program as a child, for the tests of the running board server.
#include "running_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "net/net.h"

namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? int(left.count()) : 0;
}

}  // namespace

client_reply exchange(int port, bool put, const std::string& body) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/update?p=1.0.1-m";
  char* path = nullptr;
  client_reply r;
  r.status = http_parse_url(url.data(), &path);
  if (r.status < 0) return r;
  char* data = nullptr;
  int length = 0;
  r.status = put ? http_putget(path, body.data(), int(body.size()), 0, "text/xml", &data,
                               &length, nullptr)
                 : http_get(path, &data, &length, nullptr);
  if (r.status == 200 && data) r.body.assign(data, size_t(length));
  std::free(data);
  std::free(path);
  return r;
}

raw_peer::raw_peer(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

raw_peer::~raw_peer() {
  if (fd_ >= 0) close(fd_);
}

bool raw_peer::send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

std::string raw_peer::read_all(int ms) {
  std::string got;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  pollfd p{fd_, POLLIN, 0};
  char buf[4096];
  while (poll(&p, 1, ms_left(deadline)) > 0) {
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, size_t(n));
  }
  return got;
}

bool raw_peer::closed_within(int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  pollfd p{fd_, POLLIN, 0};
  char buf[4096];
  while (poll(&p, 1, ms_left(deadline)) > 0) {
    if (recv(fd_, buf, sizeof buf, 0) <= 0) return true;
  }
  return false;
}

int status_of(const std::string& raw_reply) {
  int status = 0;
  return std::sscanf(raw_reply.c_str(), "HTTP/1.%*d %d", &status) == 1 ? status : 0;
}

void RunningServer::start(server_options options) {
  options.port = 0;
  options.bind = "127.0.0.1";
  options.db = folder_.file("board.db");
  std::string error;
  ASSERT_TRUE(server_start(options, error)) << error;
  port_ = server_port();
}

server_program::server_program(const std::string& folder, const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (chdir(folder.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(ORBILOOM_SERVER)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ORBILOOM_SERVER, argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  out_ = pipe_fds[0];
  // The program reports its port in its first line.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (output_.find('\n') == std::string::npos && ms_left(deadline) > 0) {
    pollfd p{out_, POLLIN, 0};
    char buf[512];
    if (poll(&p, 1, ms_left(deadline)) <= 0) break;
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) break;
    output_.append(buf, size_t(n));
  }
  const size_t at = output_.find(" on port ");
  if (at != std::string::npos) port_ = std::atoi(output_.c_str() + at + 9);
}

server_program::~server_program() {
  if (wait_exit(0) == -1) {
    kill(pid_, SIGKILL);
    wait_exit(10000);
  }
  if (out_ >= 0) close(out_);
}

void server_program::signal(int number) { kill(pid_, number); }

int server_program::wait_exit(int ms) {
  if (pid_ <= 0) return pid_ == 0 ? exit_status_ : 127;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = 0;
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_status_;
    }
    if (done < 0) return exit_status_;
    if (ms_left(deadline) == 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string server_program::output() {
  char buf[512];
  pollfd p{out_, POLLIN, 0};
  while (poll(&p, 1, 0) > 0) {
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) break;
    output_.append(buf, size_t(n));
  }
  return output_;
}
