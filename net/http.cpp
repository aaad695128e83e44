// http.cpp: the HTTP/1.0 client over BSD sockets: one connection per request, every wait
// bounded by silence and by a quit's deadline (worker thread; one request at a time).
#include <arpa/inet.h>   // htons
#include <netdb.h>       // getaddrinfo
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>     // strncasecmp
#include <linux/sockios.h>  // SIOCOUTQ
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "net/net_internal.h"

namespace {

constexpr size_t kMaxHostLength = 253;  // the longest name DNS can carry
constexpr int kSliceMs = 20;            // how often a wait looks whether a quit has begun

using request_clock = std::chrono::steady_clock;

}  // namespace

char* http_server = nullptr;                     // replaced by every parse
int http_port = 80;                              // set by every parse
const char* const http_user_agent = "varno/3 ($Date: 1998/09/23 06:19:15 $)";
// Set by jobs_terminate; kept here, beside the waits it bounds, so that the client stands alone.
std::atomic<long long> jobs_quit_deadline{0};

namespace {

int head_left = http_max_head;  // bytes the reply's head may still take; set by http_begin_request

// --- Bounded waits ---

// The end of a wait that starts now: no byte for http_timeout_ms ends it.
request_clock::time_point silence_ends() {
  return request_clock::now() + std::chrono::milliseconds(http_timeout_ms);
}

// Milliseconds to the next look at the clock before `deadline`, at most kSliceMs (so that a
// quit that begins meanwhile is seen), or -1 once it has passed.
int slice_until(request_clock::time_point deadline) {
  const long long quit = jobs_quit_deadline.load(std::memory_order_acquire);
  if (quit != 0)
    deadline = std::min(deadline, request_clock::time_point(std::chrono::milliseconds(quit)));
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - request_clock::now()).count();
  if (left <= 0) return -1;
  return static_cast<int>(std::min<long long>(left, kSliceMs));
}

// Bytes sent on fd that the peer has not taken yet; -1 when the system cannot tell.
int unsent(int fd) {
  int n = 0;
  return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

// Waits until fd is ready for `events`; false after http_timeout_ms of silence, at the quit's
// deadline, or when poll fails. NOTE: bytes of the request still leaving count as traffic: a
// slow link holds a big upload in the send queue long after its last send.
bool wait_for(int fd, short events) {
  auto deadline = silence_ends();
  int queued = unsent(fd);
  for (;;) {
    const int slice = slice_until(deadline);
    if (slice < 0) return false;
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, slice);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
    const int still_queued = unsent(fd);
    if (still_queued < queued) deadline = silence_ends();
    queued = still_queued;
  }
}

bool retryable(int error) { return error == EINTR || error == EAGAIN || error == EWOULDBLOCK; }

// One byte from fd; false when the connection failed, closed or ran out of time.
bool recv_byte(int fd, char* c) {
  for (;;) {
    if (!wait_for(fd, POLLIN)) return false;
    const ssize_t n = recv(fd, c, 1, 0);
    if (n == 1) return true;
    if (n == 0 || !retryable(errno)) return false;
  }
}

// Sends all of data; false when the connection failed or ran out of time. MSG_NOSIGNAL: a
// peer that has gone away fails the send instead of ending the process with SIGPIPE.
bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    if (!wait_for(fd, POLLOUT)) return false;
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && !retryable(errno)) {
      return false;
    }
  }
  return true;
}

// --- Resolving ---

// Letters, digits, '-', '.' and '_' only: anything else (a query that ran on into the name,
// a blank, an empty name) names no host, and is refused without asking the resolver.
bool plausible_host(const char* host) {
  const size_t n = std::strlen(host);
  if (n == 0 || n > kMaxHostLength) return false;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(host[i]);
    if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

// The first IPv4 address of host; flags are getaddrinfo's (AI_NUMERICHOST never blocks).
bool first_ipv4(const char* host, int flags, in_addr* out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return false;
  *out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

// A name lookup on a thread of its own, so that a resolver that hangs costs the request no
// more than its bound. The lookup thread and the waiter share this; the last one frees it.
struct lookup {
  std::string host;
  std::mutex mutex;
  std::condition_variable finished_signal;
  bool finished = false;  // under mutex
  bool found = false;     // under mutex
  in_addr address{};      // under mutex
};

// The lookup thread's body; it owns the shared pointer it is given.
void* run_lookup(void* arg) {
  std::unique_ptr<std::shared_ptr<lookup>> held(static_cast<std::shared_ptr<lookup>*>(arg));
  lookup& l = **held;
  in_addr address{};
  const bool found = first_ipv4(l.host.c_str(), 0, &address);
  std::lock_guard<std::mutex> guard(l.mutex);
  l.finished = true;
  l.found = found;
  l.address = address;
  l.finished_signal.notify_one();
  return nullptr;
}

bool lookup_within_bound(const char* host, in_addr* out) {
  auto shared = std::make_shared<lookup>();
  shared->host = host;
  auto* arg = new std::shared_ptr<lookup>(shared);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, run_lookup, arg);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    delete arg;
    return false;
  }
  const auto deadline = silence_ends();
  std::unique_lock<std::mutex> lock(shared->mutex);
  for (int slice; !shared->finished && (slice = slice_until(deadline)) >= 0;)
    shared->finished_signal.wait_for(lock, std::chrono::milliseconds(slice));
  if (!shared->found) return false;
  *out = shared->address;
  return true;
}

bool resolve(const char* host, in_addr* out) {
  if (!host || !plausible_host(host)) return false;
  return first_ipv4(host, AI_NUMERICHOST, out) || lookup_within_bound(host, out);
}

// --- Connecting ---

bool connect_within_bound(int sock, in_addr address) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(http_port));
  to.sin_addr = address;
  if (connect(sock, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
  if (errno != EINPROGRESS && errno != EINTR) return false;
  if (!wait_for(sock, POLLOUT)) return false;
  int error = 0;
  socklen_t size = sizeof error;
  return getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// Closes the request's connection and forgets it; gives back `code`.
int close_with(int sock, int* fd, int code) {
  close(sock);
  if (fd) *fd = -1;
  return code;
}

// --- Scanning ---

// sscanf's "%d" at p: blanks, an optional sign, then digits; at most `width` characters after
// the blanks. The value saturates instead of overflowing. False when no digit comes.
bool scan_int(const char*& p, int width, long long* value) {
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  int used = 0;
  bool negative = false;
  if ((*p == '+' || *p == '-') && used < width) {
    negative = *p == '-';
    ++p;
    ++used;
  }
  long long v = 0;
  int digits = 0;
  for (; used < width && std::isdigit(static_cast<unsigned char>(*p)); ++p, ++used, ++digits)
    v = v > LLONG_MAX / 10 - 10 ? LLONG_MAX / 10 : v * 10 + (*p - '0');
  *value = negative ? -v : v;
  return digits > 0;
}

// "HTTP/1.%*d %03d": "HTTP/1.", a minor version, blanks, and the status. NOTE: the status must
// be digits: a signed one would come back as one of the client's negative error codes.
int scan_status(const char* line) {
  if (std::strncmp(line, "HTTP/1.", 7) != 0) return -7;
  const char* p = line + 7;
  long long ignored;
  if (!scan_int(p, INT_MAX, &ignored)) return -7;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '+' || *p == '-') return -7;
  long long status;
  if (!scan_int(p, 3, &status)) return -7;
  return static_cast<int>(status);
}

// A header line: its name lower-cased, then "content-length: %d"; a match sets *value.
void scan_content_length(char* line, long long* value) {
  char* colon = std::strchr(line, ':');
  char* name_end = colon ? colon : line + std::strlen(line);
  for (char* p = line; p < name_end; ++p)
    *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  static const char kName[] = "content-length:";
  if (std::strncmp(line, kName, sizeof kName - 1) != 0) return;
  const char* p = line + sizeof kName - 1;
  long long v;
  if (scan_int(p, INT_MAX, &v)) *value = v;
}

// Receives exactly size bytes into body; the number received before the connection ended.
int recv_body(int fd, char* body, int size) {
  int got = 0;
  while (got < size && wait_for(fd, POLLIN)) {
    const ssize_t n = recv(fd, body + got, static_cast<size_t>(size - got), 0);
    if (n > 0) {
      got += static_cast<int>(n);
    } else if (n == 0 || !retryable(errno)) {
      break;
    }
  }
  return got;
}

// The shared road of GET and PUT: the request, then the reply of a 200 into reply.
int exchange(const char* command, char* path, const char* extra_headers, const char* data,
             int length, char** reply, int* replyLength, char* replyType) {
  if (!reply) return -8;
  *reply = nullptr;
  if (replyLength) *replyLength = 0;
  if (replyType) *replyType = '\0';
  int fd = -1;
  const int status = http_query(command, path, extra_headers, query_keep_open, data, length, &fd);
  if (status < 0) return status;
  const int result = status == 200 ? http_read_body(fd, reply, replyLength) : status;
  close(fd);
  return result;
}

// One line of the reply's head into line (512 bytes); false when it could not be read or the
// head has grown past http_max_head (a peer that sends headers for ever).
bool read_head_line(int fd, char* line) {
  const int consumed = http_read_line(fd, line, 511);
  if (consumed <= 0) return false;
  head_left -= consumed;
  return head_left >= 0;
}

}  // namespace

void http_begin_request() { head_left = http_max_head; }

int http_read_line(int fd, char* buf, int max) {
  int consumed = 0;
  int stored = 0;
  while (consumed < max) {
    char c;
    if (!recv_byte(fd, &c)) {
      buf[stored] = '\0';
      return -consumed;
    }
    ++consumed;
    if (c == '\n') break;
    if (c != '\r') buf[stored++] = c;
  }
  buf[stored] = '\0';
  return consumed;
}

int http_read_status(int fd) {
  char line[512];
  if (!read_head_line(fd, line)) return -6;
  return scan_status(line);
}

int http_read_body(int fd, char** data, int* length) {
  long long content_length = -1;
  char line[512];
  for (;;) {
    if (!read_head_line(fd, line)) return -6;
    if (line[0] == '\0') break;
    scan_content_length(line, &content_length);
  }
  if (content_length <= 0) return -9;
  if (content_length > http_max_body) return -10;
  const int size = static_cast<int>(content_length);
  if (length) *length = size;
  char* body = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
  if (!body) return -10;
  body[size] = '\0';
  *data = body;
  return recv_body(fd, body, size) < size ? -11 : 200;
}

int http_parse_url(char* url, char** path) {
  http_port = 80;
  std::free(http_server);
  http_server = nullptr;
  std::free(*path);
  *path = nullptr;
  if (strncasecmp(url, "http://", 7) != 0) return -12;
  char* host = url + 7;
  char* end = host + std::strcspn(host, ":/");
  const char* rest = "";
  if (*end == ':') {
    *end = '\0';
    const char* digits = end + 1;
    long long port;
    if (!scan_int(digits, INT_MAX, &port) || port < 1 || port > 65535) return -13;
    http_port = static_cast<int>(port);
    // A number was read, so the text after ':' holds at least one character.
    const char* slash = std::strchr(end + 2, '/');
    rest = slash ? slash + 1 : "";
  } else if (*end == '/') {
    *end = '\0';
    rest = end + 1;
  }
  http_server = strdup(host);
  *path = strdup(rest);
  return 0;
}

int http_query(const char* command, char* path, const char* extra_headers, querymode mode,
               const char* data, int length, int* fd) {
  http_begin_request();
  if (fd) *fd = -1;
  in_addr address{};
  if (!resolve(http_server, &address)) return -1;
  const int sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (sock < 0) return -2;
  if (!connect_within_bound(sock, address)) return close_with(sock, nullptr, -3);
  if (fd) *fd = sock;
  char head[512];
  const int size = std::snprintf(head, sizeof head, "%s /%.256s HTTP/1.0\r\nUser-Agent: %s\r\n%s\r\n",
                                 command, path ? path : "", http_user_agent, extra_headers);
  if (size < 0 || size >= static_cast<int>(sizeof head) ||
      !send_all(sock, head, static_cast<size_t>(size)))
    return close_with(sock, fd, -4);
  if (data && length != 0 && (length < 0 || !send_all(sock, data, static_cast<size_t>(length))))
    return close_with(sock, fd, -5);
  const int status = http_read_status(sock);
  if (status < 0 || mode == query_close) return close_with(sock, fd, status);
  return status;
}

int http_get(char* path, char** data, int* length, char* type) {
  return exchange("GET", path, "", nullptr, 0, data, length, type);
}

int http_putget(char* path, const char* data, int length, int overwrite, const char* type,
                char** reply, int* replyLength, char* replyType) {
  const char* control = overwrite ? "Control: overwrite=1\r\n" : "";
  char extra[512];
  if (type)
    std::snprintf(extra, sizeof extra, "Content-length: %d\r\nContent-type: %.64s\r\n%s", length,
                  type, control);
  else
    std::snprintf(extra, sizeof extra, "Content-length: %d\r\n%s", length, control);
  return exchange("PUT", path, extra, data, length, reply, replyLength, replyType);
}
