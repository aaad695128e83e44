// crowd.h: crowds of peers on loopback for the board server's end-to-end tests and benchmark:
// peers on many addresses (127.0.0.2 on) hold connections, each sending what its plan says
// (nothing, a request trickled or stalled short of its end, a request whole) and reading the
// reply never, a byte a second or as it comes, and reopen whatever ends, on a thread of their
// own; probes from another address beside them; one exchange (from 127.0.0.1 or another
// address, sent at once or at a given pace) timed; and a board seeded and read back as a
// client does.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// How a peer reads what the server sends it. NOTE: one that reads never or a byte a second
// sees the server end its connection only once all that was sent before the end has arrived.
enum class peer_reads { never, byte_a_second, as_it_comes };

// What a peer does with each connection it opens.
struct peer_plan {
  std::string request;                 // sent on every connection; empty: the peer stays idle
  size_t withheld = 0;                 // its last bytes, never sent: a request stalled short
  size_t bytes_per_second = 0;         // its pace; 0: as fast as the server takes it
  peer_reads reads = peer_reads::as_it_comes;
  std::chrono::milliseconds pause{0};  // after a connection ended, before the next one opens
};

class crowd {
 public:
  // Starts the peers: per_address connections on each of `addresses` addresses, every other
  // one trickling a request head a byte a second that never ends when `trickling`, else all
  // idle; each reopens at once what the server ends.
  crowd(int port, int addresses, int per_address, bool trickling = true);
  // Starts per_address connections on each of `addresses` addresses from 127.0.0.first on,
  // all following plan.
  crowd(int port, int addresses, int per_address, const peer_plan& plan, int first = 2);
  ~crowd();  // stops the thread and closes every connection
  crowd(const crowd&) = delete;
  crowd& operator=(const crowd&) = delete;
  int held() const { return held_.load(); }            // connections open now
  int reopened() const { return reopened_.load(); }    // times the server ended one
  int delivered() const { return delivered_.load(); }  // open, with all their plan sends sent
  // Every peer has sent all its plan sends on the connection it holds, or has seen one end.
  bool settled() const { return settled_.load(); }

 private:
  struct peer {
    int fd;
    const peer_plan* plan;
    size_t sent;
    std::string address;
    std::chrono::steady_clock::time_point opened;  // or, while closed, when it opens again
    bool ended_once;
  };

  void add(int addresses, int per_address, int first, const std::vector<const peer_plan*>& plans);
  size_t allowed(const peer& p, std::chrono::steady_clock::time_point now) const;
  void open(peer& p);
  void end(peer& p);
  bool serve(peer& p, short revents, bool reading_tick);
  void run();

  const int port_;
  std::vector<peer_plan> plans_;
  std::vector<peer> peers_;
  std::atomic<bool> stop_{false}, settled_{false};
  std::atomic<int> held_{0}, reopened_{0}, delivered_{0};
  std::thread thread_;                                 // last: it starts with the rest in place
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

// --- Boards ---

// A board document whose "set" makes `count` chips with ids from first on, each with the
// sample name `name` (XML text: escaped as it is to be sent); with `last`, it asks for what
// came after that cookie.
std::string chip_set_document(int first, int count, const std::string& name,
                              const std::string& last = "");
// Puts `count` chips with ids from first on and the sample name `name` (as above) on the
// board from 127.0.0.1, in PUTs of a few MB: false unless every one got 200.
bool seed_board(int port, int first, int count, const std::string& name);

// The board as a client reads it whole: a GET, then polls with the cookie each reply brings
// until one brings nothing more.
struct board_view {
  bool ok = false;       // every reply 200, within 10 s each
  std::set<int> ids;     // every chip id
  std::string cookie;    // the last reply's "time": a poll from it brings what comes next
};
board_view board_of(int port, const std::string& from = "127.0.0.1");

// --- Probes ---

// Probes from `from` every 0.5 s on a thread of their own until stopped: polls, and with
// first_chip not 0 one-chip changes in turn with them (ids from first_chip on). Each carries
// the cookie of the reply before, starting from `cookie`; with an empty cookie each asks for
// the whole board instead.
class probes {
 public:
  // A probe not answered 200 whole within limit_ms counts as failed.
  probes(int port, const std::string& from, const std::string& cookie, int first_chip,
         int limit_ms);
  ~probes() { stop(); }
  probes(const probes&) = delete;
  probes& operator=(const probes&) = delete;
  void stop();
  int sent() const { return sent_.load(); }
  int failed() const { return failed_.load(); }
  int slowest_ms() const { return slowest_ms_.load(); }
  std::vector<int> acknowledged();   // the ids of the chips whose change got 200

 private:
  void run(int port, const std::string& from, std::string cookie, int first_chip, int limit_ms);

  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0}, failed_{0}, slowest_ms_{0};
  std::mutex mutex_;                 // for acknowledged_
  std::vector<int> acknowledged_;
  std::thread thread_;               // last: it starts with the rest in place
};

// --- The processes ---

// The bytes sent to 127.0.0.1:port over TCP that the program listening there has not read
// yet: the unread bytes of its connections, and those still on their way to them.
size_t bytes_not_yet_read(int port);
// A line of /proc/PID/status in kB ("VmRSS", "VmHWM"), or -1.
long status_kb(pid_t pid, const std::string& field);
// Raises this process's soft limit on descriptors to at least `wanted`: a crowd, the player
// and the server's side of each share it when the limit is the same. False when the hard
// limit is lower.
bool raise_own_descriptor_limit(size_t wanted);
