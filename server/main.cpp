// main.cpp: orbiloom-server, the board server that online players share a board through: its
// options, its signals and its life (main thread). How the board is merged: server/merge.h.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/http.h"

namespace {

const char* const kUsage = "usage: orbiloom-server [--port 8888] [--bind ADDRESS] [--db FILE]\n";

// A port number in 0..65535 (0: any free port), or -1.
int read_port(const char* text) {
  char* end = nullptr;
  const long port = std::strtol(text, &end, 10);
  return (end == text || *end || port < 0 || port > 65535) ? -1 : int(port);
}

// Fills options from the command line; false on anything it does not know. An empty address
// or board file is refused too: SQLite would keep an empty name's board in a temporary file
// that vanishes at exit, and an empty address is no address.
bool read_options(int argc, char** argv, server_options& options) {
  for (int i = 1; i < argc; i++) {
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (!value || !*value) return false;
    if (std::strcmp(argv[i], "--port") == 0) {
      options.port = read_port(value);
      if (options.port < 0) return false;
    } else if (std::strcmp(argv[i], "--bind") == 0) {
      options.bind = value;
    } else if (std::strcmp(argv[i], "--db") == 0) {
      options.db = value;
    } else {
      return false;
    }
    i++;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  server_options options;
  if (!read_options(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // NOTE: blocked before the daemon's thread starts, so that it inherits the mask and only
  // sigwait below ever takes these signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::string error;
  if (!server_start(options, error)) {
    std::fprintf(stderr, "orbiloom-server: %s\n", error.c_str());
    return 1;
  }
  std::printf("orbiloom-server: serving the board in %s on port %d (Ctrl+C stops it)\n",
              options.db.c_str(), server_port());
  std::fflush(stdout);
  int taken = 0;
  sigwait(&stop_signals, &taken);
  server_stop();
  std::printf("orbiloom-server: stopped\n");
  return 0;
}
