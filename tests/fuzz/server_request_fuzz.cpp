// server_request_fuzz.cpp: libFuzzer target for the board server's request path: the input is
// up to eight request bodies (split at 0xff bytes) applied in turn to a fresh board, then a
// GET. Besides the sanitizers it checks that every 200 reply is a board document the client
// can read, that a refused body left the board as it was, and that the shared board the server
// answers through (whole boards kept as printed) replies exactly as the plain request path.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "documents/documents.h"
#include "server/merge.h"

namespace {

constexpr int kMaxRequests = 8;

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

void check_reply(int status, const std::string& reply) {
  if (status != 200) return;
  require(xml_within_limits(reply, kXmlMaxDepth), "a reply nests beyond the client's bound");
  board_request back;
  require(read_request(reply, back), "a reply is not a board document");
}

// The same request through the shared board: the same status and the same reply.
void check_shared(shared_board& shared, bool put, const std::string& body, int status,
                  const std::string& reply) {
  std::shared_ptr<const std::string> shared_reply;
  std::string failure;
  require(shared.answer(put, body, shared_reply, failure) == status,
          "the shared board gave another status");
  require(status != 200 || (shared_reply && *shared_reply == reply),
          "the shared board gave another reply");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  board_store store(":memory:");
  shared_board shared(":memory:");
  require(store.ok() && shared.ok(), "the store did not open");
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (int n = 0; n < kMaxRequests && start <= input.size(); n++) {
    size_t end = input.find('\xff', start);
    if (end == std::string::npos) end = input.size();
    const revision before = store.current_revision();
    const std::string body = input.substr(start, end - start);
    std::string reply;
    const int status = answer(store, true, body, reply);
    require(status == 200 || status == 400, "a status other than 200 or 400");
    require(status == 200 || store.current_revision() == before, "a refused body changed the board");
    check_reply(status, reply);
    check_shared(shared, true, body, status, reply);
    start = end + 1;
  }
  for (int twice = 0; twice < 2; twice++) {  // the second whole board is the one kept
    std::string reply;
    const int status = answer(store, false, "", reply);
    check_reply(status, reply);
    check_shared(shared, false, "", status, reply);
  }
  return 0;
}
