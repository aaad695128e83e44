// crowd.h: a crowd of peers on loopback for the board server's crowd test and benchmark:
// peers on many addresses (127.0.0.2 on) hold connections idle or trickling a request that
// never ends, and reopen whatever is closed, on a thread of their own; and one exchange (from
// 127.0.0.1 or another address, sent at once or at a given pace) timed beside them.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class crowd {
 public:
  // Starts the peers: per_address connections on each of `addresses` addresses, every other
  // one trickling a byte a second when `trickling`, else all idle.
  crowd(int port, int addresses, int per_address, bool trickling = true);
  ~crowd();  // stops the thread and closes every connection
  crowd(const crowd&) = delete;
  crowd& operator=(const crowd&) = delete;
  int held() const { return held_.load(); }          // connections open now
  int reopened() const { return reopened_.load(); }  // times one was opened again

 private:
  struct peer {
    int fd;
    bool trickles;
    size_t sent;
    std::string address;
  };

  void reopen(peer& p);
  void trickle(peer& p);
  void run();

  const int port_;
  std::vector<peer> peers_;
  std::atomic<bool> stop_{false};
  std::atomic<int> held_{0};
  std::atomic<int> reopened_{0};
  std::thread thread_;                               // last: it starts with the rest in place
};

// A non-blocking connection to 127.0.0.1:port from the address `from`, perhaps still being
// made, or -1.
int open_from(int port, const std::string& from);

// A PUT of body to the board, head and body, as the client sends it.
std::string put_request(const std::string& body);

// One request over its own connection, as the client sends them.
struct timed_reply {
  int status = 0;       // 0: no reply within the limit
  bool whole = false;   // the body came as long as its Content-Length says
  double seconds = 0.0;
  std::string body;     // what came after the reply's head
};
// Sends request from the address `from`, at bytes_per_second when that is not 0 (else as
// fast as the server takes it), and reads the reply until the server closes, within limit_ms.
timed_reply timed_exchange(int port, const std::string& request, int limit_ms,
                           const std::string& from = "127.0.0.1", size_t bytes_per_second = 0);
