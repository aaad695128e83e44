// http.cpp: the HTTP glue of the board server: the libmicrohttpd daemon, the board's thread
// and the pool beside it, the deadlines, and the handler that collects a request body and
// hands it to the shared board. What each client address may hold is the ledger's to say
// (server/ledger.h); this file does what it says.
//
// Threads
// -------
// The daemon's one thread serves every connection and never waits for the board: waking
// another thread for a request costs more than a poll's whole answer (on loopback, four daemon
// threads answered half as many polls a second as one), so a request that changes nothing is
// answered there when nobody waits for the board and its reply is kept as cut or short.
// Every other request rests until the board's thread has applied it, in turns by client
// address, so a player waits at most for the one apply in progress. A body of 64 KiB or more
// is read by the pool first.
//
// What a peer can take
// --------------------
// A peer holds a connection for nothing: silent for up to 10 s, or trickling a request for up
// to 30 s, from every address it has (an IPv6 /64 counts as one address: a peer is given a
// whole one). One client address holds at most 32 connections, 8 MiB of request bodies (a
// body is 4 MiB at most) and 32 MiB of replies waiting to be sent; the server holds as many
// connections as its descriptors allow (at start it raises its soft limit as far as the hard
// one permits), at most connection_limit, 64 MiB of bodies and 256 MiB of replies. Its memory
// is bounded by those, beside the board it keeps printed. When one runs out, room is made by
// closing a connection of the address that holds the most of it, so that a crowd of peers,
// however many addresses it has, can take from a player no more than the player's own share.
// The daemon itself accepts a few connections beyond the limit (kClosingRoom), so that the
// connections being closed do not stop it taking new ones meanwhile.
#include "server/http.h"

#include <arpa/inet.h>     // inet_pton for --bind
#include <microhttpd.h>    // libmicrohttpd: the HTTP server
#include <netinet/in.h>
#include <strings.h>       // strcasecmp: header names
#include <sys/resource.h>  // getrlimit, setrlimit: descriptors for the connections
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/ledger.h"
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
// Bodies this long are read off the daemon's thread (a poll's body is a few bytes).
constexpr size_t kHandOffBytes = 64u << 10;
// A request that changes nothing is answered on the daemon's thread when nothing waits for the
// board, the board is free and its reply is kept as cut or this short (a poll brings a few
// chips; cutting 500 takes some tens of microseconds).
constexpr size_t kQuickReplyChanges = 500;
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

// Reads long bodies on threads of its own: the daemon's thread serves every connection, and
// while it read a 4 MiB body through the XML library the others would wait. Each job is told
// whether to do its work or, the pool stopping, to give it up.
class body_pool {
 public:
  using job = std::function<void(bool work)>;
  explicit body_pool(unsigned threads) {
    for (unsigned i = 0; i < threads; i++) threads_.emplace_back([this] { run(); });
  }
  ~body_pool() { stop(); }
  body_pool(const body_pool&) = delete;
  body_pool& operator=(const body_pool&) = delete;

  // Queues j; false once the pool is stopping (j is then not called).
  bool post(job j) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(j));
    wake_.notify_one();
    return true;
  }
  // Lets the jobs in progress finish, gives up the queued ones and ends the threads.
  void stop() {
    std::deque<job> left;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
      left.swap(jobs_);
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    for (job& j : left) j(false);
  }

 private:
  void run() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
      wake_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job j = std::move(jobs_.front());
      jobs_.pop_front();
      hold.unlock();
      j(true);
      hold.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::deque<job> jobs_;
  std::vector<std::thread> threads_;
};

// One request in progress: what its first call decided, its body so far, and its answer.
struct request_state {
  MHD_Connection* connection = nullptr;
  bool too_many_arguments = false;
  bool begun = false;
  bool put = false;
  bool abandoned = false;  // the server stops before it was answered: closed unanswered
  std::string body;
  unsigned refused = 0;    // the status the body gets once it is in, when it could not be kept
  board_request request;   // the body as read
  int status = 0;          // once answered
  std::shared_ptr<const std::string> reply;
  bool answered = false;   // its answer went out
  // At rest, until the board, the pool or room for its body resumes it; the daemon may hand
  // it to the handler meanwhile (see send_answer), which then waits on.
  std::atomic<bool> resting{false};
};

// What the limits of the connection's client address count by (address_key).
std::string client_key(MHD_Connection* connection) {
  const MHD_ConnectionInfo* address =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return address ? address_key(address->client_addr) : std::string();
}

// The request, at rest, is done with: the daemon calls again and sends the answer, or, when
// the server stopped before it was applied, closes the connection unanswered.
void resume(request_state& state, bool abandoned = false) {
  state.abandoned = abandoned;
  state.resting = false;
  MHD_resume_connection(state.connection);
}

// Puts the request at rest (the daemon's thread, in the handler).
void rest(request_state& state) {
  state.resting = true;
  MHD_suspend_connection(state.connection);
}

// The ledger (server/ledger.h) of the connections the daemon holds, behind a lock, with what
// it decides done: the connections it closes are shut down, and a thread of its own closes
// the requests past their deadline. The board's turns wait here too, for the board's thread.
class peer_watch {
 public:
  peer_watch(const ledger_limits& limits, std::chrono::seconds deadline)
      : ledger_(limits, deadline, [this](ledger::peer p) { return has_bytes(p); }),
        thread_([this] { watch_deadlines(); }) {}
  ~peer_watch() {
    stop();
    thread_.join();
  }
  peer_watch(const peer_watch&) = delete;
  peer_watch& operator=(const peer_watch&) = delete;

  void opened(MHD_Connection* connection) {
    const MHD_ConnectionInfo* fd =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!fd) return;
    const std::string key = client_key(connection);
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<ledger::peer> shut;
    if (ledger_.open(connection, key, Clock::now(), shut))
      fds_[connection] = fd->connect_fd;
    else
      shutdown(fd->connect_fd, SHUT_RDWR);
    shut_down(shut);
  }
  void closed(MHD_Connection* connection) {
    std::lock_guard<std::mutex> hold(mutex_);
    ledger_.closed(connection);
    fds_.erase(connection);
    wake_room_waiters();
  }
  void heard(MHD_Connection* connection) {
    std::lock_guard<std::mutex> hold(mutex_);
    ledger_.heard(connection, Clock::now());
  }
  void arrived(MHD_Connection* connection) {
    std::lock_guard<std::mutex> hold(mutex_);
    ledger_.arrived(connection);
  }
  // Counts bytes more of a body, closing others to make room. When the room can only come
  // from bodies that are being answered, the connection rests until some is given back (the
  // daemon then hands it the same bytes again).
  taking take_body(request_state& state, size_t bytes) {
    std::lock_guard<std::mutex> hold(mutex_);
    ledger_.heard(state.connection, Clock::now());
    std::vector<ledger::peer> shut;
    const taking t = stopping_ ? taking::refused
                               : ledger_.take(state.connection, r_body, bytes, shut);
    shut_down(shut);
    if (t == taking::wait) {
      rest(state);
      room_waiters_[state.connection] = &state;
    }
    return t;
  }
  // Counts a reply's bytes, closing others to make room; false when refused.
  bool take_reply(MHD_Connection* connection, size_t bytes) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<ledger::peer> shut;
    const bool taken = ledger_.take(connection, r_reply, bytes, shut) == taking::taken;
    shut_down(shut);
    return taken;
  }
  bool could_take(MHD_Connection* connection, resource r, size_t bytes) {
    const std::string key = client_key(connection);
    std::lock_guard<std::mutex> hold(mutex_);
    return ledger_.could_take(key, r, bytes);
  }
  void give_back(MHD_Connection* connection, resource r) {
    std::lock_guard<std::mutex> hold(mutex_);
    ledger_.give_back(connection, r);
    if (r == r_body) wake_room_waiters();
  }
  size_t held(resource r) {
    std::lock_guard<std::mutex> hold(mutex_);
    return ledger_.held(r);
  }

  // The request waits for the board; false once the board has stopped taking turns.
  // A connection closed here (its request may have arrived all the same) takes no turn.
  bool wait_turn(request_state& state) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_ || !ledger_.knows(state.connection)) return false;
    ledger_.wait_turn(state.connection);
    states_[state.connection] = &state;
    turn_.notify_one();
    return true;
  }
  bool turns_waiting() {
    std::lock_guard<std::mutex> hold(mutex_);
    return ledger_.waiting_turns();
  }
  // The request whose turn it is, waited for; null once the watch stops.
  request_state* next_turn() {
    std::unique_lock<std::mutex> hold(mutex_);
    ledger::peer next = nullptr;
    turn_.wait(hold, [&] { return stopping_ || ledger_.next_turn(next); });
    if (stopping_) return nullptr;
    const auto at = states_.find(next);
    request_state* state = at->second;
    states_.erase(at);
    return state;
  }
  // No more turns: gives the requests still waiting.
  std::vector<request_state*> stop() {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
    turn_.notify_all();
    deadline_.notify_all();
    std::vector<request_state*> left;
    for (ledger::peer p : ledger_.drop_turns()) left.push_back(states_.at(p));
    for (const auto& [connection, state] : room_waiters_) left.push_back(state);
    states_.clear();
    room_waiters_.clear();
    return left;
  }

 private:
  // NOTE: the daemon reports a connection closed before it closes the socket, so every
  // descriptor still here is that connection's; shutting it down makes the daemon see the
  // end of the stream and close the connection on its own thread.
  void shut_down(const std::vector<ledger::peer>& shut) {
    for (ledger::peer p : shut) {
      const auto at = fds_.find(p);
      if (at != fds_.end()) shutdown(at->second, SHUT_RDWR);
    }
    if (!shut.empty()) wake_room_waiters();
  }
  // Whether bytes from the peer wait in its socket, unread (called by the ledger, locked).
  bool has_bytes(ledger::peer p) const {
    const auto at = fds_.find(p);
    char byte;
    return at != fds_.end() && recv(at->second, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }
  // Bytes were given back: every body waiting for room asks again (a connection at rest
  // would not see its own end either).
  void wake_room_waiters() {
    for (const auto& [connection, state] : room_waiters_) resume(*state);
    room_waiters_.clear();
  }
  void watch_deadlines() {
    std::unique_lock<std::mutex> hold(mutex_);
    while (!deadline_.wait_for(hold, kDeadlineTick, [this] { return stopping_; }))
      shut_down(ledger_.overdue(Clock::now()));
  }

  std::mutex mutex_;
  std::condition_variable turn_;              // a request waits for the board, or a stop
  std::condition_variable deadline_;          // a stop, for the deadlines' thread
  bool stopping_ = false;
  ledger ledger_;
  std::unordered_map<ledger::peer, int> fds_;  // the connections the ledger holds
  std::unordered_map<ledger::peer, request_state*> states_;  // those waiting for the board
  std::unordered_map<MHD_Connection*, request_state*> room_waiters_;  // bodies waiting for room
  std::thread thread_;                        // last, so that it starts with the rest in place
};

// What a running server holds.
struct running_server {
  running_server(const server_options& options, size_t connection_limit)
      : board(options.db),
        peers(limits(options, connection_limit), std::chrono::seconds(options.request_deadline)),
        bodies(options.threads) {}
  static ledger_limits limits(const server_options& options, size_t connection_limit) {
    ledger_limits l;
    l.total[r_connections] = connection_limit;
    l.address[r_connections] = options.address_limit;
    l.total[r_body] = options.body_budget;
    l.address[r_body] = options.address_body_budget;
    l.total[r_reply] = options.reply_budget;
    l.address[r_reply] = options.address_reply_budget;
    return l;
  }
  shared_board board;
  peer_watch peers;
  body_pool bodies;
  std::thread turns;                          // the board's thread
  MHD_Daemon* daemon = nullptr;
};

std::unique_ptr<running_server> running;      // the server started (main thread), or none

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
void* on_uri(void* cls, const char* uri, MHD_Connection* connection) {
  static_cast<running_server*>(cls)->peers.heard(connection);
  auto* state = new request_state;
  state->connection = connection;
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

// The first call of a request: its headers are in, its body is not. A body that could not be
// given room now is refused, but nothing is counted until it arrives.
MHD_Result begin_request(running_server& server, MHD_Connection* connection, const char* url,
                         const char* method, request_state& state) {
  state.begun = true;
  server.peers.heard(connection);
  if (state.too_many_arguments) return refuse(connection, MHD_HTTP_URI_TOO_LONG);
  if (std::strcmp(url, kBoardPath) != 0) return refuse(connection, MHD_HTTP_NOT_FOUND);
  state.put = std::strcmp(method, MHD_HTTP_METHOD_PUT) == 0;
  if (!state.put && std::strcmp(method, MHD_HTTP_METHOD_GET) != 0)
    return refuse(connection, MHD_HTTP_METHOD_NOT_ALLOWED);
  if (!lengths_agree(connection)) return refuse(connection, MHD_HTTP_BAD_REQUEST);
  const size_t length = announced_length(connection);
  if (length > kMaxBodyBytes) return refuse(connection, MHD_HTTP_CONTENT_TOO_LARGE);
  if (!server.peers.could_take(connection, r_body, length))
    return refuse(connection, MHD_HTTP_SERVICE_UNAVAILABLE);
  return MHD_YES;
}

// One piece of the body. A body that grows past the limit (it came without a length) or is
// refused room is refused once it is in: the daemon can answer only then, so the rest of it
// is read and dropped, and what it held goes back at once. A piece that waits for room is
// left unread, and comes again.
MHD_Result take_body(running_server& server, MHD_Connection* connection, request_state& state,
                     const char* data, size_t* size) {
  if (!state.refused && state.body.size() + *size > kMaxBodyBytes)
    state.refused = MHD_HTTP_CONTENT_TOO_LARGE;
  if (!state.refused) {
    const taking t = server.peers.take_body(state, *size);
    if (t == taking::wait) return MHD_YES;
    if (t == taking::refused) state.refused = MHD_HTTP_SERVICE_UNAVAILABLE;
  }
  if (state.refused) {
    server.peers.give_back(connection, r_body);
    std::string().swap(state.body);
  } else {
    state.body.append(data, *size);
  }
  *size = 0;
  return MHD_YES;
}

// NOTE: a connection resumed just as it was put to rest is handed to the handler once more
// after its answer went out (libmicrohttpd keeps the resume for later): there is nothing
// left to do then.
MHD_Result send_answer(MHD_Connection* connection, request_state& state) {
  if (state.answered) return MHD_YES;
  state.answered = true;
  if (state.status != MHD_HTTP_OK) return refuse(connection, unsigned(state.status));
  return reply(connection, MHD_HTTP_OK, std::move(state.reply), "text/xml");
}

// Reads the body into the request (any thread); a body that is no board document sets the
// status that refuses it.
void read_body(request_state& state) {
  state.status = shared_board::read(state.put, state.body, state.request);
  std::string().swap(state.body);
}

// A request read and at rest waits for its turn at the board.
void wait_for_board(running_server& server, request_state& state) {
  if (!server.peers.wait_turn(state)) resume(state, true);
}

// Room for the reply of a request applied: a reply that finds none gets 503.
void find_reply_room(running_server& server, request_state& state) {
  if (state.status == MHD_HTTP_OK &&
      !server.peers.take_reply(state.connection, state.reply->size())) {
    state.status = MHD_HTTP_SERVICE_UNAVAILABLE;
    state.reply.reset();
  }
}

// The board's thread: applies the requests in their turns, gives back what their bodies held
// and finds room for their replies. A reply that finds none gets 503, the changes it answers
// applied all the same: its player sends them again.
void take_turns(running_server& server) {
  while (request_state* state = server.peers.next_turn()) {
    std::string failure;
    state->status = server.board.apply(state->request, state->reply, failure);
    if (state->status == MHD_HTTP_INTERNAL_SERVER_ERROR)
      std::fprintf(stderr, "orbiloom-server: the board file failed: %s\n", failure.c_str());
    state->request = board_request();
    server.peers.give_back(state->connection, r_body);
    find_reply_room(server, *state);
    resume(*state);
  }
}

// The answer to a request that arrived whole. The daemon's one thread serves every
// connection, so it never waits for the board: the request rests until the board's thread
// has applied it, and a long body is read by the pool first. A poll that overtakes nobody
// and costs next to nothing is answered at once.
MHD_Result answer(running_server& server, MHD_Connection* connection, request_state& state) {
  if (state.body.size() < kHandOffBytes) {
    read_body(state);
    if (!state.status && !server.peers.turns_waiting() &&
        server.board.try_read(state.request, kQuickReplyChanges, state.reply)) {
      state.status = MHD_HTTP_OK;
      find_reply_room(server, state);
    }
    if (state.status) return send_answer(connection, state);
    rest(state);
    wait_for_board(server, state);
    return MHD_YES;
  }
  rest(state);
  const bool posted = server.bodies.post([&server, &state](bool work) {
    if (!work) return resume(state, true);
    read_body(state);
    if (state.status) return resume(state);
    wait_for_board(server, state);
  });
  if (!posted) resume(state, true);
  return MHD_YES;
}

MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                      const char*, const char* upload_data, size_t* upload_size, void** context) {
  auto& server = *static_cast<running_server*>(cls);
  auto& state = *static_cast<request_state*>(*context);
  if (state.resting) return MHD_YES;
  if (state.abandoned) return MHD_NO;
  if (!state.begun) return begin_request(server, connection, url, method, state);
  if (*upload_size) return take_body(server, connection, state, upload_data, upload_size);
  if (state.status) return send_answer(connection, state);
  server.peers.arrived(connection);
  if (state.refused) return refuse(connection, state.refused);
  return answer(server, connection, state);
}

// Every request ends here, answered or not: its body and its share of the budget go.
void on_completed(void* cls, MHD_Connection* connection, void** context,
                  MHD_RequestTerminationCode) {
  auto* state = static_cast<request_state*>(*context);
  if (!state) return;
  static_cast<running_server*>(cls)->peers.give_back(connection, r_body);
  delete state;
  *context = nullptr;
}

void on_connection(void* cls, MHD_Connection* connection, void**,
                   MHD_ConnectionNotificationCode code) {
  peer_watch& peers = static_cast<running_server*>(cls)->peers;
  if (code == MHD_CONNECTION_NOTIFY_STARTED)
    peers.opened(connection);
  else
    peers.closed(connection);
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
      MHD_OPTION_URI_LOG_CALLBACK, &on_uri, server.get(),
      MHD_OPTION_NOTIFY_COMPLETED, &on_completed, server.get(),
      MHD_OPTION_NOTIFY_CONNECTION, &on_connection, server.get(),
      MHD_OPTION_THREAD_STACK_SIZE, kThreadStackBytes,
      MHD_OPTION_END);
  if (!server->daemon) {
    error = "cannot listen on port " + std::to_string(options.port) +
            (errno ? std::string(": ") + std::strerror(errno) : std::string());
    return false;
  }
  server->turns = std::thread(take_turns, std::ref(*server));
  running = std::move(server);
  return true;
}

int server_port() {
  const MHD_DaemonInfo* info =
      running ? MHD_get_daemon_info(running->daemon, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
  return info ? info->port : -1;
}

size_t server_body_held() { return running ? running->peers.held(r_body) : 0; }

void server_stop() {
  if (!running) return;
  // Whatever is queued is closed unanswered, so that a stop comes at once: the requests
  // waiting for the board, then those whose bodies wait for the pool. The apply in progress,
  // and the bodies being read, finish first.
  for (request_state* state : running->peers.stop()) resume(*state, true);
  running->turns.join();
  running->bodies.stop();
  // NOTE: the daemon must not stop with a connection at rest; every one has been resumed.
  MHD_stop_daemon(running->daemon);
  running.reset();
}
