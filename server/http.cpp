// http.cpp: the HTTP glue of the board server: the libmicrohttpd daemon and the pool of
// threads beside it, its limits and deadlines, and the handler that collects a request body and
// hands it to the shared board.
//
// The daemon's one thread serves every connection and answers what takes little time: waking
// another thread for a request costs more than a poll's whole answer (on loopback, four daemon
// threads answered half as many polls a second as one). A long body is read and a long reply
// printed by the pool; the store's work is done behind the board's one lock anyway.
//
// A crowd of peers
// ----------------
// A peer holds a connection for nothing: silent for up to 10 s, or trickling a request for up
// to 30 s, and it can open 32 of them from every address it has (an IPv6 /64 counts as one
// address: a peer is given a whole one). So that no crowd of such peers keeps a player out,
// the server
//  - takes as many connections at once as its descriptors allow (at start it raises its soft
//    limit as far as the hard one permits), up to connection_limit, which bounds its memory;
//  - at that many, makes room for each new connection by closing the connection that has
//    waited longest without delivering a whole request, of the address that holds the most
//    connections then. A player's upload is still arriving for seconds on a slow line, but it
//    holds one or two connections where a crowding address holds many, so room is made from
//    the crowd; a request that has arrived whole is never closed to make room.
// The daemon itself accepts a few connections beyond the limit (kClosingRoom), so that the
// connections being closed do not stop it taking new ones meanwhile.
// Request bodies are counted against the body budget as their bytes arrive, and a few peers
// stalling bodies of 4 MiB all but a byte must not hold it all:
//  - one address holds at most address_body_budget of it (an eighth); its further bodies get
//    503, while others' are still taken;
//  - bodies longer than kSmallBodyBytes (64 KiB; a body without a length counts as one once it
//    grows past that) hold at most the budget less small_body_reserve (a quarter), so polls
//    and ordinary changes always find room beside big bodies.
#include "server/http.h"

#include <arpa/inet.h>     // inet_pton for --bind
#include <microhttpd.h>    // libmicrohttpd: the HTTP server
#include <netinet/in.h>
#include <strings.h>       // strcasecmp: header names
#include <sys/resource.h>  // getrlimit, setrlimit: descriptors for the connections
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/merge.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kBoardPath = "/update";
// NOTE: the request parser of the client-side XML library recurses once per nesting level,
// and the bound on nesting is set for a thread of this size.
constexpr size_t kThreadStackBytes = 8u << 20;
// NOTE: libmicrohttpd keeps the query arguments in the connection's small memory pool, and
// when they do not fit it closes the connection without a word; this many always fit.
constexpr int kMaxQueryArguments = 256;
// How often the request deadlines are looked at.
constexpr auto kDeadlineTick = std::chrono::milliseconds(200);
// Bodies this long are read and answered off the daemon's thread (a poll's body is a few
// bytes).
constexpr size_t kHandOffBytes = 64u << 10;
// Replies carrying more chips and deletions than this are printed off the daemon's thread (a
// poll brings a few; 500 print in a few tenths of a millisecond).
constexpr size_t kHandOffChanges = 500;
// Bodies up to this long (every poll and every ordinary change) may draw on the part of the
// body budget kept from longer ones.
constexpr size_t kSmallBodyBytes = 64u << 10;
// Descriptors kept for other uses than connections: the standard streams, the board file and
// its journal, the daemon's polling and waking descriptors.
constexpr rlim_t kSpareDescriptors = 64;
// The daemon accepts this many connections more than the limit, so that those closing to make
// room leave it room to take the new ones meanwhile.
constexpr size_t kClosingRoom = 64;
// However low the descriptor limit, this many connections.
constexpr size_t kFewestConnections = 16;
// Each connection's memory for its request head and body pieces (the daemon's own default).
constexpr size_t kConnectionMemoryBytes = 32u << 10;

// Does requests' long work on threads of its own: the daemon's thread serves every connection,
// and while it read a 4 MiB body through the XML library the others would wait.
class answer_pool {
 public:
  explicit answer_pool(unsigned threads) {
    for (unsigned i = 0; i < threads; i++) threads_.emplace_back([this] { run(); });
  }
  ~answer_pool() { stop(); }
  answer_pool(const answer_pool&) = delete;
  answer_pool& operator=(const answer_pool&) = delete;

  // Queues job; false once the pool is stopping (the caller then does the work itself).
  bool post(std::function<void()> job) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
    wake_.notify_one();
    return true;
  }
  // Runs what is queued, then ends the threads.
  void stop() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      wake_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      hold.unlock();
      job();
      hold.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
};

// What one request's body holds of the budget, and for which client address.
struct body_share {
  std::string key;      // address_key of its client
  size_t held = 0;      // bytes counted
  bool big = false;     // longer than kSmallBodyBytes: counted against the big bodies' part too
};

// Who holds what, by client address (address_key): the connections the daemon holds, among
// them those still waiting for their request to arrive whole, oldest first (its own thread
// closes those past their deadline), and the body bytes held.
//  - A connection beyond an address's limit is closed at once. At the limit of them all a new
//    connection makes room by closing the oldest waiting connection of the address that holds
//    the most: a player holding one or two is not touched while a crowding address holds more,
//    and a connection whose request arrived whole never is.
//  - Body bytes are counted as they arrive against the whole budget, against the share of
//    their address, and, for a body longer than kSmallBodyBytes, against the part of the
//    budget that such bodies may take: the rest is kept for polls and changes.
class connection_watch {
 public:
  // At most `limit` connections at once; the rest of the limits as options gives them.
  connection_watch(const server_options& options, size_t limit)
      : deadline_(options.request_deadline), limit_(limit), address_limit_(options.address_limit),
        body_budget_(options.body_budget), address_body_budget_(options.address_body_budget),
        big_body_budget_(options.body_budget > options.small_body_reserve
                             ? options.body_budget - options.small_body_reserve
                             : 0),
        thread_([this] { run(); }) {}
  ~connection_watch() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  connection_watch(const connection_watch&) = delete;
  connection_watch& operator=(const connection_watch&) = delete;

  void opened(MHD_Connection* connection) {
    const MHD_ConnectionInfo* fd =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const MHD_ConnectionInfo* address =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const std::string name = address ? address_key(address->client_addr) : std::string();
    std::lock_guard<std::mutex> hold(mutex_);
    held_++;
    if (!fd) return;
    held_connection& c = connections_[connection];
    c.fd = fd->connect_fd;
    c.key = &key(name);
    c.key->known++;
    c.due = Clock::now() + deadline_;
    if (c.key->connections >= address_limit_) {
      shut(c);
      return;
    }
    rearrange(*c.key, [&] {
      c.key->connections++;
      c.waiting = true;
      c.in_key = c.key->waiting.insert(c.key->waiting.end(), &c);
    });
    c.in_waiting = waiting_.insert(waiting_.end(), &c);
    while (held_ - closing_ > limit_ && !crowding_.empty())
      close_now(*(*crowding_.begin())->waiting.front());
  }
  // The request arrived whole: no deadline any more, and no longer closed to make room.
  void delivered(MHD_Connection* connection) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto at = connections_.find(connection);
    if (at == connections_.end()) return;
    held_connection& c = at->second;
    rearrange(*c.key, [&] { unwait(c); });
  }
  void closed(MHD_Connection* connection) {
    std::lock_guard<std::mutex> hold(mutex_);
    held_--;
    const auto at = connections_.find(connection);
    if (at == connections_.end()) return;
    held_connection& c = at->second;
    key_state& k = *c.key;
    if (c.closing) {
      closing_--;
    } else {
      rearrange(k, [&] {
        k.connections--;
        unwait(c);
      });
    }
    connections_.erase(at);
    k.known--;
    forget_if_idle(k);
  }

  // Whether a body of `length` announced by a client at `key` would fit now (nothing counted).
  bool body_fits(const std::string& key, size_t length) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto at = keys_.find(key);
    return fits(at == keys_.end() ? 0 : at->second.body, length,
                length > kSmallBodyBytes ? length : 0);
  }
  // Counts `bytes` more of a body; false, counting nothing, when they do not fit.
  bool take_body(body_share& share, size_t bytes) {
    std::lock_guard<std::mutex> hold(mutex_);
    key_state& k = key(share.key);
    const bool big = share.big || share.held + bytes > kSmallBodyBytes;
    const size_t big_more = !big ? 0 : share.big ? bytes : share.held + bytes;
    if (!fits(k.body, bytes, big_more)) {
      forget_if_idle(k);
      return false;
    }
    k.body += bytes;
    body_held_ += bytes;
    big_held_ += big_more;
    share.held += bytes;
    share.big = big;
    return true;
  }
  // Gives back everything the body holds.
  void give_back(body_share& share) {
    if (!share.held) return;
    std::lock_guard<std::mutex> hold(mutex_);
    key_state& k = key(share.key);
    k.body -= share.held;
    body_held_ -= share.held;
    if (share.big) big_held_ -= share.held;
    share.held = 0;
    forget_if_idle(k);
  }
  size_t body_held() {
    std::lock_guard<std::mutex> hold(mutex_);
    return body_held_;
  }

 private:
  struct held_connection;
  // What one client address holds.
  struct key_state {
    std::string name;
    size_t connections = 0;                  // held, those closing aside
    size_t known = 0;                        // held, those closing too: they point here
    std::list<held_connection*> waiting;     // without a whole request yet, oldest first
    size_t body = 0;                         // body bytes held
  };
  struct held_connection {
    int fd = -1;
    key_state* key = nullptr;
    Clock::time_point due;
    bool waiting = false;                    // on the two waiting lists
    bool closing = false;                    // shut down here, not yet closed by the daemon
    std::list<held_connection*>::iterator in_waiting, in_key;
  };
  // The address that holds the most connections first; of two that hold as many, the one
  // whose oldest waiting connection has waited longer.
  struct more_crowded {
    bool operator()(const key_state* a, const key_state* b) const {
      if (a->connections != b->connections) return a->connections > b->connections;
      const Clock::time_point due_a = a->waiting.front()->due, due_b = b->waiting.front()->due;
      if (due_a != due_b) return due_a < due_b;
      return std::less<const key_state*>()(a, b);
    }
  };

  key_state& key(const std::string& name) {
    key_state& k = keys_[name];
    k.name = name;
    return k;
  }
  void forget_if_idle(key_state& k) {
    if (k.known > 0 || k.body > 0) return;
    const std::string name = k.name;
    keys_.erase(name);
  }

  // Whether `bytes` more fit beside the `held` of their address, `big` of them counted against
  // the big bodies' part. Every count stays within its bound, so no difference goes below 0.
  bool fits(size_t held, size_t bytes, size_t big) const {
    return bytes <= body_budget_ - body_held_ && bytes <= address_body_budget_ - held &&
           big <= big_body_budget_ - big_held_;
  }

  // Runs change on k, which may change what k holds or waits for, keeping k's place among the
  // addresses that room is made from (those with a connection waiting).
  template <class Change>
  void rearrange(key_state& k, Change change) {
    if (!k.waiting.empty()) crowding_.erase(&k);
    change();
    if (!k.waiting.empty()) crowding_.insert(&k);
  }
  void unwait(held_connection& c) {
    if (!c.waiting) return;
    c.key->waiting.erase(c.in_key);
    waiting_.erase(c.in_waiting);
    c.waiting = false;
  }

  // NOTE: the daemon reports a connection closed before it closes the socket, so every
  // descriptor still here is that connection's; shutting it down makes the daemon see the
  // end of the stream and close the connection on its own thread.
  void shut(held_connection& c) {
    shutdown(c.fd, SHUT_RDWR);
    c.closing = true;
    closing_++;
  }
  void close_now(held_connection& c) {
    key_state& k = *c.key;
    rearrange(k, [&] {
      k.connections--;
      unwait(c);
    });
    shut(c);
  }

  // Every deadline is as long, so the list is in the order they fall due.
  void run() {
    std::unique_lock<std::mutex> hold(mutex_);
    while (!wake_.wait_for(hold, kDeadlineTick, [this] { return stopping_; })) {
      const Clock::time_point now = Clock::now();
      while (!waiting_.empty() && waiting_.front()->due <= now) close_now(*waiting_.front());
    }
  }

  const std::chrono::seconds deadline_;
  const size_t limit_;                        // connections held at once, those closing aside
  const size_t address_limit_;                // of them, from one client address
  const size_t body_budget_;                  // body bytes held at once
  const size_t address_body_budget_;          // of them, by one client address
  const size_t big_body_budget_;              // of them, by bodies longer than kSmallBodyBytes
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  size_t held_ = 0;                           // connections the daemon holds
  size_t closing_ = 0;                        // of them, shut down here
  size_t body_held_ = 0;                      // body bytes held
  size_t big_held_ = 0;                       // of them, by bodies longer than kSmallBodyBytes
  std::unordered_map<MHD_Connection*, held_connection> connections_;
  std::unordered_map<std::string, key_state> keys_;
  std::list<held_connection*> waiting_;       // without a whole request yet, oldest first
  std::set<key_state*, more_crowded> crowding_;  // the addresses with a connection waiting
  std::thread thread_;                        // last, so that it starts with the rest in place
};

// What a running server holds.
struct running_server {
  running_server(const server_options& options, size_t connection_limit)
      : board(options.db),
        connections(options, connection_limit),
        answers(options.threads) {}
  shared_board board;
  connection_watch connections;               // and the body bytes held
  answer_pool answers;
  MHD_Daemon* daemon = nullptr;
};

std::unique_ptr<running_server> running;      // the server started (main thread), or none

// One request in progress: what its first call decided, its body so far, and its answer.
struct request_state {
  bool too_many_arguments = false;
  bool begun = false;
  bool put = false;
  body_share share;  // body bytes counted against the budget
  std::string body;
  unsigned refused = 0;  // the status the body gets once it is in, when it could not be kept
  board_request request;  // the body as read
  board_reply result;     // what the reply carries, once applied
  int status = 0;    // once answered
  std::shared_ptr<const std::string> reply;
};

// --- Replies ---

void release_body(void* body) { delete static_cast<std::shared_ptr<const std::string>*>(body); }

MHD_Result reply(MHD_Connection* connection, unsigned status,
                 std::shared_ptr<const std::string> body, const char* type) {
  auto* held = new std::shared_ptr<const std::string>(std::move(body));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      (*held)->size(), const_cast<char*>((*held)->data()), &release_body, held);
  if (!response) {
    delete held;
    return MHD_NO;
  }
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  // One request per connection, as the client sends them: a connection's deadline is then
  // its request's.
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
    MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, PUT");
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

const char* reason(unsigned status) {
  switch (status) {
    case MHD_HTTP_BAD_REQUEST: return "Bad Request";
    case MHD_HTTP_NOT_FOUND: return "Not Found";
    case MHD_HTTP_METHOD_NOT_ALLOWED: return "Method Not Allowed";
    case MHD_HTTP_CONTENT_TOO_LARGE: return "Payload Too Large";
    case MHD_HTTP_URI_TOO_LONG: return "URI Too Long";
    case MHD_HTTP_SERVICE_UNAVAILABLE: return "Service Unavailable";
    default: return "Internal Server Error";
  }
}

// A short plain-text reply for every status but 200.
MHD_Result refuse(MHD_Connection* connection, unsigned status) {
  return reply(connection, status, std::make_shared<const std::string>(
                                       std::string(reason(status)) + "\n"),
               "text/plain");
}

// --- Headers ---

// The announced body length, or 0 when there is none (the bytes are then counted as they come).
size_t announced_length(MHD_Connection* connection) {
  const char* text =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (!text) return 0;
  char* end = nullptr;
  const unsigned long long length = std::strtoull(text, &end, 10);
  return length > kMaxBodyBytes ? kMaxBodyBytes + 1 : size_t(length);
}

// The Content-length headers seen so far: the first, and whether another one differed.
struct lengths_seen {
  const char* first = nullptr;
  bool differ = false;
};

MHD_Result note_length(void* seen, MHD_ValueKind, const char* key, const char* value) {
  auto& s = *static_cast<lengths_seen*>(seen);
  if (strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) != 0 || !value) return MHD_YES;
  if (!s.first) s.first = value;
  s.differ = s.differ || std::strcmp(s.first, value) != 0;
  return MHD_YES;
}

// False when the request announces two different body lengths, or a length beside a transfer
// encoding: the daemon would read the body one way, a proxy in front of it perhaps the other,
// and the two would see different requests.
bool lengths_agree(MHD_Connection* connection) {
  lengths_seen seen;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, &note_length, &seen);
  return !seen.differ &&
         !(seen.first && MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                     MHD_HTTP_HEADER_TRANSFER_ENCODING));
}

// --- The handler ---

// Every request's first sight, its request line whole: a request with more query arguments
// than the connection can keep loses them here and is refused later.
void* on_uri(void*, const char* uri, MHD_Connection*) {
  auto* state = new request_state;
  const char* query = std::strchr(uri, '?');
  int arguments = query ? 1 : 0;
  for (const char* at = query; at && *at; at++) arguments += *at == '&';
  if (arguments > kMaxQueryArguments) {
    state->too_many_arguments = true;
    // NOTE: the daemon parses the arguments from this same buffer right after this call;
    // an empty query leaves it none to keep.
    const_cast<char*>(query)[1] = '\0';
  }
  return state;
}

// The first call of a request: its headers are in, its body is not. A body longer than the
// budget has room for now is refused, but nothing is counted until it arrives.
MHD_Result begin_request(running_server& server, MHD_Connection* connection, const char* url,
                         const char* method, request_state& state) {
  state.begun = true;
  if (state.too_many_arguments) return refuse(connection, MHD_HTTP_URI_TOO_LONG);
  if (std::strcmp(url, kBoardPath) != 0) return refuse(connection, MHD_HTTP_NOT_FOUND);
  state.put = std::strcmp(method, MHD_HTTP_METHOD_PUT) == 0;
  if (!state.put && std::strcmp(method, MHD_HTTP_METHOD_GET) != 0)
    return refuse(connection, MHD_HTTP_METHOD_NOT_ALLOWED);
  if (!lengths_agree(connection)) return refuse(connection, MHD_HTTP_BAD_REQUEST);
  const size_t length = announced_length(connection);
  if (length > kMaxBodyBytes) return refuse(connection, MHD_HTTP_CONTENT_TOO_LARGE);
  const MHD_ConnectionInfo* client =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  state.share.key = client ? address_key(client->client_addr) : std::string();
  state.share.big = length > kSmallBodyBytes;
  if (!server.connections.body_fits(state.share.key, length))
    return refuse(connection, MHD_HTTP_SERVICE_UNAVAILABLE);
  return MHD_YES;
}

// One piece of the body. A body that grows past the limit (it came without a length) or past
// the budget is refused once it is in: the daemon can answer only then, so the rest of it is
// read and dropped, and what it held goes back to the budget at once.
MHD_Result take_body(running_server& server, request_state& state, const char* data,
                     size_t* size) {
  if (!state.refused && state.body.size() + *size > kMaxBodyBytes)
    state.refused = MHD_HTTP_CONTENT_TOO_LARGE;
  if (!state.refused && !server.connections.take_body(state.share, *size))
    state.refused = MHD_HTTP_SERVICE_UNAVAILABLE;
  if (state.refused) {
    server.connections.give_back(state.share);
    std::string().swap(state.body);
  } else {
    state.body.append(data, *size);
  }
  *size = 0;
  return MHD_YES;
}

// Reads the body and applies the request (any thread); gives whether its reply is still to
// be printed.
bool read_and_apply(running_server& server, request_state& state) {
  state.status = shared_board::read(state.put, state.body, state.request);
  if (state.status) return false;
  std::string failure;
  state.status = server.board.apply(state.request, state.result, state.reply, failure);
  if (state.status == MHD_HTTP_INTERNAL_SERVER_ERROR)
    std::fprintf(stderr, "orbiloom-server: the board file failed: %s\n", failure.c_str());
  return state.status == MHD_HTTP_OK && !state.reply;
}

void print_reply(running_server& server, request_state& state) {
  server.board.print(state.result, state.reply);
}

MHD_Result send_answer(MHD_Connection* connection, request_state& state) {
  if (state.status != MHD_HTTP_OK) return refuse(connection, unsigned(state.status));
  return reply(connection, MHD_HTTP_OK, std::move(state.reply), "text/xml");
}

// Leaves work to the pool while the connection rests; the daemon calls again once it is
// resumed, and the answer is then sent. Once the pool is stopping, the work is done here.
MHD_Result hand_off(running_server& server, MHD_Connection* connection, request_state& state,
                    std::function<void()> work) {
  MHD_suspend_connection(connection);
  // work is copied, not moved, into the job: when the pool takes no more, it is done here.
  if (server.answers.post([connection, work] {
        work();
        MHD_resume_connection(connection);
      }))
    return MHD_YES;
  MHD_resume_connection(connection);
  work();
  return send_answer(connection, state);
}

// The answer to a request that arrived whole. The daemon's one thread serves every
// connection, so the steps that take long, reading a long body and printing a long reply, are
// left to the pool; what is done behind the board's lock would hold the others up anyway.
MHD_Result answer(running_server& server, MHD_Connection* connection, request_state& state) {
  if (state.body.size() >= kHandOffBytes)
    return hand_off(server, connection, state, [&server, &state] {
      if (read_and_apply(server, state)) print_reply(server, state);
    });
  if (read_and_apply(server, state)) {
    if (state.result.set.size() + state.result.del.size() > kHandOffChanges)
      return hand_off(server, connection, state, [&server, &state] { print_reply(server, state); });
    print_reply(server, state);
  }
  return send_answer(connection, state);
}

MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                      const char*, const char* upload_data, size_t* upload_size, void** context) {
  auto& server = *static_cast<running_server*>(cls);
  auto& state = *static_cast<request_state*>(*context);
  if (!state.begun) return begin_request(server, connection, url, method, state);
  if (*upload_size) return take_body(server, state, upload_data, upload_size);
  if (state.status) return send_answer(connection, state);
  server.connections.delivered(connection);
  if (state.refused) return refuse(connection, state.refused);
  return answer(server, connection, state);
}

// Every request ends here, answered or not: its body and its share of the budget go.
void on_completed(void* cls, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
  auto* state = static_cast<request_state*>(*context);
  if (!state) return;
  static_cast<running_server*>(cls)->connections.give_back(state->share);
  delete state;
  *context = nullptr;
}

void on_connection(void* cls, MHD_Connection* connection, void**,
                   MHD_ConnectionNotificationCode code) {
  connection_watch& connections = static_cast<running_server*>(cls)->connections;
  if (code == MHD_CONNECTION_NOTIFY_STARTED)
    connections.opened(connection);
  else
    connections.closed(connection);
}

// --- Starting ---

// Raises the soft limit on descriptors as far as the server would use them (the hard limit
// permitting); gives the limit then in force.
rlim_t raise_descriptor_limit(size_t most_connections) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t wanted =
      std::min<rlim_t>(limit.rlim_max, most_connections + kClosingRoom + kSpareDescriptors);
  if (limit.rlim_cur < wanted) {
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return before;
  }
  return limit.rlim_cur;
}

// The connections held at once: as many as asked for and the descriptors allow.
size_t connection_limit(const server_options& options) {
  const rlim_t descriptors = raise_descriptor_limit(options.connection_limit);
  const rlim_t other_uses = kClosingRoom + kSpareDescriptors;
  const size_t allowed = descriptors > other_uses + kFewestConnections
                             ? size_t(descriptors - other_uses)
                             : kFewestConnections;
  return std::min<size_t>(options.connection_limit, allowed);
}

// The listening address: any IPv4 address on the port, or the one named.
bool listen_address(const server_options& options, sockaddr_storage& address, bool& ipv6) {
  std::memset(&address, 0, sizeof address);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  ipv6 = false;
  v4->sin_family = AF_INET;
  v4->sin_port = htons(uint16_t(options.port));
  if (options.bind.empty()) {
    v4->sin_addr.s_addr = htonl(INADDR_ANY);
    return true;
  }
  if (inet_pton(AF_INET, options.bind.c_str(), &v4->sin_addr) == 1) return true;
  std::memset(&address, 0, sizeof address);
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(uint16_t(options.port));
  ipv6 = true;
  return inet_pton(AF_INET6, options.bind.c_str(), &v6->sin6_addr) == 1;
}

}  // namespace

std::string address_key(const sockaddr* address) {
  if (address && address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return std::string(reinterpret_cast<const char*>(&v4->sin_addr), 4);
  }
  if (!address || address->sa_family != AF_INET6) return std::string();
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
  const char* bytes = reinterpret_cast<const char*>(&v6->sin6_addr);
  // An IPv4 peer on a socket that takes both comes as ::ffff:a.b.c.d.
  if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) return std::string(bytes + 12, 4);
  return std::string(bytes, 8);
}

bool server_start(const server_options& options, std::string& error) {
  sockaddr_storage address;
  bool ipv6;
  if (options.port < 0 || options.port > 65535 || !listen_address(options, address, ipv6)) {
    error = "not an address and port to listen on: " + options.bind;
    return false;
  }
  const size_t connections = connection_limit(options);
  auto server = std::make_unique<running_server>(options, connections);
  if (!server->board.ok()) {
    error = "cannot open the board " + options.db + ": " + server->board.open_error();
    return false;
  }
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  // NOTE: an IPv6 address is bound for IPv4 too, and without MHD_OPTION_LISTENING_ADDRESS_REUSE
  // a port already served fails to bind: two servers on one port (an IPv6-only "::" beside
  // "0.0.0.0" as well) would each get some of the players, on two different boards.
  if (ipv6) flags |= MHD_USE_DUAL_STACK;
  errno = 0;
  server->daemon = MHD_start_daemon(
      flags, uint16_t(options.port), nullptr, nullptr, &on_request, server.get(),
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
      MHD_OPTION_CONNECTION_TIMEOUT, options.connection_timeout,
      MHD_OPTION_CONNECTION_LIMIT, unsigned(connections + kClosingRoom),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryBytes,
      MHD_OPTION_URI_LOG_CALLBACK, &on_uri, nullptr,
      MHD_OPTION_NOTIFY_COMPLETED, &on_completed, server.get(),
      MHD_OPTION_NOTIFY_CONNECTION, &on_connection, server.get(),
      MHD_OPTION_THREAD_STACK_SIZE, kThreadStackBytes,
      MHD_OPTION_END);
  if (!server->daemon) {
    error = "cannot listen on port " + std::to_string(options.port) +
            (errno ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
  }
  running = std::move(server);
  return true;
}

int server_port() {
  const MHD_DaemonInfo* info =
      running ? MHD_get_daemon_info(running->daemon, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
  return info ? info->port : -1;
}

size_t server_body_held() { return running ? running->connections.body_held() : 0; }

void server_stop() {
  if (!running) return;
  // NOTE: the daemon must not stop with a connection at rest; once the pool has answered what
  // it holds, every later request is answered on the daemon's thread.
  running->answers.stop();
  MHD_stop_daemon(running->daemon);
  running.reset();
}
