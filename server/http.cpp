// http.cpp: the HTTP glue of the board server: the libmicrohttpd daemon, its limits, and the
// handler that collects a request body and hands it to the merge (the daemon's one thread).
#include "server/http.h"

#include <arpa/inet.h>     // inet_pton for --bind
#include <microhttpd.h>    // libmicrohttpd: the HTTP server
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "server/merge.h"
#include "server/store.h"

namespace {

const char* const kBoardPath = "/update";
// NOTE: the request parser of the client-side XML library recurses once per nesting level,
// and the bound on nesting is set for a thread of this size.
constexpr size_t kThreadStackBytes = 8u << 20;

// One request in progress: what its first call decided, and its body so far.
struct request_state {
  bool put = false;
  size_t reserved = 0;   // body bytes counted against the budget
  std::string body;
};

MHD_Daemon* daemon_handle = nullptr;          // the running daemon, or none
std::unique_ptr<board_store> store;           // the board; used only by the daemon's thread
size_t body_budget = 0;                       // the limit on body bytes held at once
size_t body_held = 0;                         // body bytes held now (daemon's thread only)

// --- Replies ---

MHD_Result reply(MHD_Connection* connection, unsigned status, const std::string& body,
                 const char* type) {
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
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
    case MHD_HTTP_SERVICE_UNAVAILABLE: return "Service Unavailable";
    default: return "Internal Server Error";
  }
}

// A short plain-text reply for every status but 200.
MHD_Result refuse(MHD_Connection* connection, unsigned status) {
  return reply(connection, status, std::string(reason(status)) + "\n", "text/plain");
}

// --- Body bytes against the budget ---

bool reserve(request_state& state, size_t bytes) {
  if (bytes > body_budget - body_held) return false;
  body_held += bytes;
  state.reserved += bytes;
  return true;
}

// The announced body length, or 0 when there is none (the bytes are then counted as they come).
size_t announced_length(MHD_Connection* connection) {
  const char* text =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (!text) return 0;
  char* end = nullptr;
  const unsigned long long length = std::strtoull(text, &end, 10);
  return length > kMaxBodyBytes ? kMaxBodyBytes + 1 : size_t(length);
}

// --- The handler ---

// The first call of a request: its headers are in, its body is not.
MHD_Result begin_request(MHD_Connection* connection, const char* url, const char* method,
                         void** context) {
  if (std::strcmp(url, kBoardPath) != 0) return refuse(connection, MHD_HTTP_NOT_FOUND);
  const bool put = std::strcmp(method, MHD_HTTP_METHOD_PUT) == 0;
  if (!put && std::strcmp(method, MHD_HTTP_METHOD_GET) != 0)
    return refuse(connection, MHD_HTTP_METHOD_NOT_ALLOWED);
  const size_t length = announced_length(connection);
  if (length > kMaxBodyBytes)
    return refuse(connection, MHD_HTTP_CONTENT_TOO_LARGE);
  auto state = std::make_unique<request_state>();
  state->put = put;
  if (!reserve(*state, length))
    return refuse(connection, MHD_HTTP_SERVICE_UNAVAILABLE);
  state->body.reserve(length);
  *context = state.release();
  return MHD_YES;
}

// One piece of the body. A body that arrives without a length and grows past the limit drops
// the connection: there is no way left to answer it.
MHD_Result take_body(request_state& state, const char* data, size_t* size) {
  const size_t after = state.body.size() + *size;
  if (after > kMaxBodyBytes) return MHD_NO;
  if (after > state.reserved && !reserve(state, after - state.reserved)) return MHD_NO;
  state.body.append(data, *size);
  *size = 0;
  return MHD_YES;
}

MHD_Result on_request(void*, MHD_Connection* connection, const char* url, const char* method,
                      const char*, const char* upload_data, size_t* upload_size, void** context) {
  auto* state = static_cast<request_state*>(*context);
  if (!state) return begin_request(connection, url, method, context);
  if (*upload_size) return take_body(*state, upload_data, upload_size);
  std::string body;
  const int status = answer(*store, state->put, state->body, body);
  if (status == MHD_HTTP_INTERNAL_SERVER_ERROR)
    std::fprintf(stderr, "orbiloom-server: the board file failed: %s\n", store->error().c_str());
  if (status != MHD_HTTP_OK) return refuse(connection, unsigned(status));
  return reply(connection, MHD_HTTP_OK, body, "text/xml");
}

// Every request ends here, answered or not: its body and its share of the budget go.
void on_completed(void*, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
  auto* state = static_cast<request_state*>(*context);
  if (!state) return;
  body_held -= state->reserved;
  delete state;
  *context = nullptr;
}

// --- Starting ---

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

bool server_start(const server_options& options, std::string& error) {
  sockaddr_storage address;
  bool ipv6;
  if (options.port < 0 || options.port > 65535 || !listen_address(options, address, ipv6)) {
    error = "not an address and port to listen on: " + options.bind;
    return false;
  }
  store = std::make_unique<board_store>(options.db);
  if (!store->ok()) {
    error = "cannot open the board " + options.db + ": " + store->error();
    store.reset();
    return false;
  }
  body_budget = options.body_budget;
  body_held = 0;
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL;
  if (ipv6) flags |= MHD_USE_IPv6;
  daemon_handle = MHD_start_daemon(
      flags, uint16_t(options.port), nullptr, nullptr, &on_request, nullptr,
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
      MHD_OPTION_CONNECTION_TIMEOUT, options.connection_timeout,
      MHD_OPTION_CONNECTION_LIMIT, options.connection_limit,
      MHD_OPTION_NOTIFY_COMPLETED, &on_completed, nullptr,
      MHD_OPTION_LISTENING_ADDRESS_REUSE, 1u,
      MHD_OPTION_THREAD_STACK_SIZE, kThreadStackBytes,
      MHD_OPTION_END);
  if (!daemon_handle) {
    error = "cannot listen on port " + std::to_string(options.port);
    store.reset();
    return false;
  }
  return true;
}

int server_port() {
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_handle, MHD_DAEMON_INFO_BIND_PORT);
  return info ? info->port : -1;
}

void server_stop() {
  if (daemon_handle) MHD_stop_daemon(daemon_handle);
  daemon_handle = nullptr;
  store.reset();
}
