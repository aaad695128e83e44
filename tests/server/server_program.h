// server_program.h: the board server program run as a child process by a test: started with
// its arguments, its standard output read for the port it reports, stopped by signal or at
// the end of the test (ORBILOOM_SERVER names the program).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// Milliseconds left until deadline, 0 once it has passed: the bound of a poll or a wait.
inline int ms_left(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? int(left.count()) : 0;
}

// The server program as a child process, its standard output read for the port it reports,
// its standard error kept apart.
class server_program {
 public:
  // Starts the program in folder with args; port() is 0 when it did not report one in time.
  // With descriptors, the program may open no more than that many (its hard limit); its soft
  // limit starts as soft_descriptors when that is given, else as the hard one. With
  // address_space, its memory may take no more than that many bytes of addresses.
  server_program(const std::string& folder, const std::vector<std::string>& args,
                 unsigned descriptors = 0, unsigned soft_descriptors = 0,
                 size_t address_space = 0);
  ~server_program();                 // kills it when it still runs
  server_program(const server_program&) = delete;
  server_program& operator=(const server_program&) = delete;
  int port() const { return port_; }
  pid_t pid() const { return pid_; }  // while it runs
  void signal(int number);
  // Its exit status once it has exited within ms milliseconds; -1 when it still runs, and
  // 128 + the signal when a signal ended it.
  int wait_exit(int ms);
  std::string output();              // what it wrote to standard output so far
  std::string errors();              // what it wrote to standard error so far

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int port_ = 0;
  int exit_status_ = -1;
  std::string output_;
  std::string errors_;
};
