// server_program.cpp: the board server program as a test's child process.
#include "server_program.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// Appends what fd has ready to text, without waiting.
void drain(int fd, std::string& text) {
  char buf[512];
  // A zero timeout makes poll only check readiness; a negative fd is ignored, so nothing is
  // appended.
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 0) > 0) {
    const ssize_t n = read(fd, buf, sizeof buf);
    // A return of 0 means end of file, after the child closed its end.
    if (n <= 0) break;
    text.append(buf, size_t(n));
  }
}

}  // namespace

server_program::server_program(const std::string& folder, const std::vector<std::string>& args,
                               unsigned descriptors, unsigned soft_descriptors,
                               size_t address_space) {
  int pipe_fds[2], err_fds[2];
  // On failure the object keeps pid_ -1 and port 0.
  if (pipe(pipe_fds) != 0) return;
  if (pipe(err_fds) != 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    dup2(err_fds[1], STDERR_FILENO);
    // Only the duplicates on standard output and standard error stay open, so the parent sees end
    // of file once the child exits.
    for (int fd : {pipe_fds[0], pipe_fds[1], err_fds[0], err_fds[1]}) close(fd);
    // Exit status 126 marks a setup failure, apart from the 127 of a failed exec; _exit skips the
    // forked copy's exit handlers.
    if (chdir(folder.c_str()) != 0) _exit(126);
    // A soft_descriptors of 0 makes the soft limit equal to the hard one.
    const rlimit limit{soft_descriptors ? soft_descriptors : descriptors, descriptors};
    if (descriptors && setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    const rlimit addresses{address_space, address_space};
    if (address_space && setrlimit(RLIMIT_AS, &addresses) != 0) _exit(126);
    // execv takes non-const pointers; argv[0] is the program path.
    std::vector<char*> argv{const_cast<char*>(ORBILOOM_SERVER)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ORBILOOM_SERVER, argv.data());
    _exit(127);
  }
  // The parent closes its write ends, or its reads would never see end of file.
  close(pipe_fds[1]);
  close(err_fds[1]);
  out_ = pipe_fds[0];
  err_ = err_fds[0];
  // The program reports its port in its first line.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Reading may go past the first line; anything extra stays in output_ for output().
  while (output_.find('\n') == std::string::npos && ms_left(deadline) > 0) {
    pollfd p{out_, POLLIN, 0};
    char buf[512];
    if (poll(&p, 1, ms_left(deadline)) <= 0) break;
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) break;
    output_.append(buf, size_t(n));
  }
  const size_t at = output_.find(" on port ");
  // The 9 is the length of " on port "; atoi stops at the first non-digit, so "... on port 8080\n"
  // gives 8080.
  if (at != std::string::npos) port_ = std::atoi(output_.c_str() + at + 9);
}

server_program::~server_program() {
  // wait_exit(0) checks once; -1 means the program still runs, so it is killed and reaped with a
  // wait of up to 10 seconds.
  if (wait_exit(0) == -1) {
    kill(pid_, SIGKILL);
    wait_exit(10000);
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

// NOTE: a pid of 0 or below would signal the test's own process group.
void server_program::signal(int number) {
  if (pid_ > 0) kill(pid_, number);
}

int server_program::wait_exit(int ms) {
  // A pid_ of 0 means already reaped, so the saved status is returned; a program that never
  // started reports 127.
  if (pid_ <= 0) return pid_ == 0 ? exit_status_ : 127;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Zeroing pid_ keeps later waits, signals and the destructor off a reaped pid.
      pid_ = 0;
      // For example, SIGKILL (9) gives 137.
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_status_;
    }
    if (done < 0) return exit_status_;
    // With ms 0 this returns after a single check.
    if (ms_left(deadline) == 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string server_program::output() {
  // Each call returns everything gathered so far, including the line the constructor read.
  drain(out_, output_);
  return output_;
}

std::string server_program::errors() {
  drain(err_, errors_);
  return errors_;
}
