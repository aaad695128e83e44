// address_test.cpp: what the server's limits of one client address count by: IPv4 addresses
// one by one, IPv6 addresses by their /64, and an IPv4 peer seen through an IPv6 socket as
// its IPv4 address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>

#include "server/http.h"

namespace {

// The key of an address written as text, IPv4 or IPv6, on port.
std::string key_of(const std::string& text, int port = 40000) {
  sockaddr_in v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(uint16_t(port));
    return address_key(reinterpret_cast<const sockaddr*>(&v4));
  }
  sockaddr_in6 v6{};
  EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr), 1) << text;
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(uint16_t(port));
  return address_key(reinterpret_cast<const sockaddr*>(&v6));
}

TEST(AddressKey, SameAndDifferentPeers) {
  struct { const char* a; const char* b; bool same; } cases[] = {
      {"127.0.0.2", "127.0.0.3", false},
      {"192.0.2.1", "192.0.2.1", true},
      {"10.0.0.1", "10.0.0.129", false},
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:fffe", true},   // one /64
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},                   // two /64s
      {"2001:db8:1:2::1", "2001:db8:1:2:8000::1", true},
      {"::1", "::2", true},
      {"::ffff:192.0.2.7", "192.0.2.7", true},                         // mapped
      {"::ffff:192.0.2.7", "::ffff:192.0.2.8", false},
      {"::ffff:192.0.2.7", "::ffff:192.0.3.7", false},
      // An IPv6 address whose first 32 bits are an IPv4 address's bytes is not that address.
      {"c000:207::", "192.0.2.7", false},
  };
  for (const auto& c : cases) {
    const std::string a = key_of(c.a), b = key_of(c.b, 50000);
    EXPECT_FALSE(a.empty()) << c.a;
    EXPECT_EQ(a == b, c.same) << c.a << " and " << c.b;
  }
}

TEST(AddressKey, OtherFamiliesAndNoAddressShareOneEmptyKey) {
  sockaddr unix_like{};
  unix_like.sa_family = AF_UNIX;
  EXPECT_EQ(address_key(&unix_like), "");
  EXPECT_EQ(address_key(nullptr), "");
}

}  // namespace
