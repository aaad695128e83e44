// server_request_fuzz.cpp: libFuzzer target for the board server's request path: the input is
// up to eight request bodies (split at 0xff bytes) applied in turn to a fresh board, then a
// GET. Besides the sanitizers it checks that every 200 reply is a board document the client
// can read, that a refused body left the board as it was, and that the shared board the server
// answers through (replies cut from the board kept as printed) replies exactly as the plain
// request path.
// The two boards have origins of their own: a body that opens with a decimal "last" names a
// revision, and goes to each with that board's origin added; "time" comes back with it taken
// off (what differs is then only the origin).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "documents/documents.h"
#include "server/merge.h"

namespace {

constexpr int kMaxRequests = 8;
constexpr char kCookiePrefix[] = "<ob last=\"";
constexpr char kTimePrefix[] = "<ob time=\"";

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

// text with the decimal value right after `prefix`, if it opens so, moved by `by` (unless
// that would leave 0 to 2^63 - 1); any other text as it is.
std::string shift_opening(const std::string& text, const char* prefix, revision by) {
  const size_t from = std::char_traits<char>::length(prefix);
  if (text.compare(0, from, prefix) != 0) return text;
  const size_t end = text.find_first_not_of("0123456789", from);
  if (end == from || end == std::string::npos || text[end] != '"') return text;
  errno = 0;
  const revision value = std::strtoll(text.c_str() + from, nullptr, 10);
  revision moved;
  if (errno == ERANGE || __builtin_add_overflow(value, by, &moved) || moved < 0) return text;
  return text.substr(0, from) + std::to_string(moved) + text.substr(end);
}

void check_reply(int status, const std::string& reply) {
  if (status != 200) return;
  require(xml_within_limits(reply, kXmlMaxDepth), "a reply nests beyond the client's bound");
  board_request back;
  require(read_request(reply, back), "a reply is not a board document");
}

// The same request through the shared board, of origin `origin`: the same status and the
// same reply (`reply` has the plain board's origin taken off).
void check_shared(shared_board& shared, revision origin, bool put, const std::string& body,
                  int status, const std::string& reply) {
  std::shared_ptr<const std::string> shared_reply;
  std::string failure;
  require(shared.answer(put, shift_opening(body, kCookiePrefix, origin), shared_reply, failure) ==
              status,
          "the shared board gave another status");
  require(status != 200 ||
              (shared_reply && shift_opening(*shared_reply, kTimePrefix, -origin) == reply),
          "the shared board gave another reply");
}

// The plain request path's status for body, its reply in `raw` and, with the board's origin
// taken off, in `reply`.
int ask_plain(board_store& store, bool put, const std::string& body, std::string& raw,
              std::string& reply) {
  const revision origin = store.origin();
  const int status = answer(store, put, shift_opening(body, kCookiePrefix, origin), raw);
  reply = shift_opening(raw, kTimePrefix, -origin);
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  board_store store(":memory:");
  shared_board shared(":memory:");
  require(store.ok() && shared.ok(), "the store did not open");
  // The shared board's origin: its empty board's "time".
  std::shared_ptr<const std::string> empty;
  std::string failure;
  require(shared.answer(false, "", empty, failure) == 200 && empty, "the empty board");
  const revision shared_origin =
      std::atoll(empty->c_str() + std::char_traits<char>::length(kTimePrefix));
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (int n = 0; n < kMaxRequests && start <= input.size(); n++) {
    size_t end = input.find('\xff', start);
    if (end == std::string::npos) end = input.size();
    const revision before = store.current_revision();
    const std::string body = input.substr(start, end - start);
    std::string raw, reply;
    const int status = ask_plain(store, true, body, raw, reply);
    require(status == 200 || status == 400, "a status other than 200 or 400");
    require(status == 200 || store.current_revision() == before, "a refused body changed the board");
    check_reply(status, raw);
    check_shared(shared, shared_origin, true, body, status, reply);
    start = end + 1;
  }
  for (int twice = 0; twice < 2; twice++) {  // the second whole board is the one kept
    std::string raw, reply;
    const int status = ask_plain(store, false, "", raw, reply);
    check_reply(status, raw);
    check_shared(shared, shared_origin, false, "", status, reply);
  }
  return 0;
}
