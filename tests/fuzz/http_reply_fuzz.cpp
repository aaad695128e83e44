// http_reply_fuzz.cpp: feeds the HTTP client's reply reader (status line, headers, body) an
// arbitrary byte stream from the far end of a local socket pair.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/net_internal.h"

namespace {

// Larger inputs would not fit the socket pair's buffer in one write.
constexpr size_t kMaxInput = 64 * 1024;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Writes the whole input and ends the stream, as a server that answers and closes.
bool script_reply(int fd, const uint8_t* data, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return shutdown(fd, SHUT_WR) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
  const int buffer = static_cast<int>(2 * kMaxInput);
  setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  if (script_reply(ends[0], data, size)) {
    http_begin_request();
    const int status = http_read_status(ends[1]);
    check(status >= -7 && status <= 999 && status != -1 && status != -2);
    if (status == 200) {
      char* body = nullptr;
      int length = 0;
      const int result = http_read_body(ends[1], &body, &length);
      check(result == 200 || result == -6 || result == -9 || result == -10 || result == -11);
      if (result == 200) {
        check(body && length > 0 && static_cast<size_t>(length) < size && body[length] == '\0');
        check(memmem(data, size, body, static_cast<size_t>(length)) != nullptr);
      }
      std::free(body);
    }
  }
  close(ends[0]);
  close(ends[1]);
  return 0;
}
