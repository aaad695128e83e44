// server_request_fuzz.cpp: libFuzzer target for the board server's request path: the input is
// up to eight request bodies (split at 0xff bytes) applied in turn to a fresh board, then a
// GET. Besides the sanitizers it checks that every 200 reply is a board document the client
// can read and that a refused body left the board as it was.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  board_store store(":memory:");
  require(store.ok(), "the store did not open");
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (int n = 0; n < kMaxRequests && start <= input.size(); n++) {
    size_t end = input.find('\xff', start);
    if (end == std::string::npos) end = input.size();
    const revision before = store.current_revision();
    std::string reply;
    const int status = answer(store, true, input.substr(start, end - start), reply);
    require(status == 200 || status == 400, "a status other than 200 or 400");
    require(status == 200 || store.current_revision() == before, "a refused body changed the board");
    check_reply(status, reply);
    start = end + 1;
  }
  std::string reply;
  check_reply(answer(store, false, "", reply), reply);
  return 0;
}
