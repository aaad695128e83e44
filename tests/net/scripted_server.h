// scripted_server.h: a small HTTP server for the client's tests: a listening socket on
// 127.0.0.1 with an ephemeral port whose thread hands each connection to a script.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ScriptedServer;

// One accepted connection, as a script sees it. Every wait ends when the peer closes, when
// the server stops, or after a bound of its own, so no script can hang a test.
class Connection {
 public:
  Connection(ScriptedServer* server, int fd) : server_(server), fd_(fd) {}
  // Reads a whole request (its head, then "Content-length" bytes of body) and records it.
  std::string read_request();
  // Reads the request head only (up to the blank line) and records it.
  std::string read_head();
  bool send(const std::string& bytes);  // all of it; false when the peer is gone
  // Closes with a reset (no orderly end), as a crashed server does.
  void reset();
  // Waits until the peer closes the connection (or the server stops).
  void wait_for_close();
  // Waits ms milliseconds; false when the peer closed meanwhile or the server stops.
  bool pause(int ms);
  int fd() const { return fd_; }

 private:
  std::string read_until_blank_line();
  ScriptedServer* server_;
  int fd_;
};

class ScriptedServer {
 public:
  using Script = std::function<void(Connection&)>;
  explicit ScriptedServer(Script script);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& rest = "") const;  // "http://127.0.0.1:<port>" + rest
  std::vector<std::string> requests() const;           // what the scripts read, in order
  int connections() const { return connections_.load(); }
  bool stopping() const { return stop_.load(); }
  void record(const std::string& request);

 private:
  void serve();
  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;  // under mutex_
  std::thread thread_;
};

// Waits (polling every millisecond) until cond holds; false after ms milliseconds.
bool eventually(const std::function<bool()>& cond, int ms = 10000);
