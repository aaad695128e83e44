// address_limit.h: runs part of a test in a child process whose address space is capped, as
// `ulimit -v` caps a program, and sparse files that claim gigabytes while taking no disk.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "sanitizers.h"

// The sanitizers reserve terabytes of address space for their shadow memory, so no cap can
// be set under them.
constexpr bool kAddressSpaceCappable = !kAddressSanitized && !kThreadSanitized;

constexpr uint64_t kGiB = uint64_t{1} << 30;

constexpr int kChildThrew = 101;   // body let an exception (such as bad_alloc) escape
constexpr int kChildUncapped = 100;  // the cap could not be set

// Runs body in a forked child limited to `bytes` of address space. Its result is the child's
// exit status (body's result, kChildThrew or kChildUncapped); -1 when the child died of a
// signal.
inline int run_with_address_limit(uint64_t bytes, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit cap{bytes, bytes};
    int code = kChildUncapped;
    if (setrlimit(RLIMIT_AS, &cap) == 0) {
      try {
        code = body();
      } catch (...) {
        code = kChildThrew;
      }
    }
    _exit(code);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file of `bytes` zero bytes, starting with head, that holds no data blocks beyond it.
inline void make_sparse_file(const std::string& path, uint64_t bytes, const std::string& head = "") {
  std::ofstream(path, std::ios::binary) << head;
  std::filesystem::resize_file(path, bytes);
}
