// ledger_test.cpp: the shares of the board server's connections, bodies and replies by client
// address, and its turns at the board, without sockets: each share and bound, room taken from
// the address that holds the most, the tie, what goes back when a connection closes or is
// closed by the deadline, and the order of the turns.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/ledger.h"

namespace {

using clock_type = ledger::clock;
using peer = ledger::peer;

constexpr auto kDeadline = std::chrono::seconds(30);

// Peers named by small numbers.
peer P(uintptr_t n) { return reinterpret_cast<peer>(n); }

ledger_limits limits(size_t connections, size_t address_connections, size_t bytes = 1000,
                     size_t address_bytes = 400) {
  ledger_limits l;
  l.total[r_connections] = connections;
  l.address[r_connections] = address_connections;
  l.total[r_body] = l.total[r_reply] = bytes;
  l.address[r_body] = l.address[r_reply] = address_bytes;
  return l;
}

// A ledger with a clock of its own: each step is a second later.
struct book {
  explicit book(const ledger_limits& l) : ledger_(l, kDeadline) {}
  clock_type::time_point tick() { return now += std::chrono::seconds(1); }
  bool open(uintptr_t p, const std::string& key) {
    shut.clear();
    return ledger_.open(P(p), key, tick(), shut);
  }
  bool take(uintptr_t p, resource r, size_t bytes) { return ask(p, r, bytes) == taking::taken; }
  taking ask(uintptr_t p, resource r, size_t bytes) {
    shut.clear();
    return ledger_.take(P(p), r, bytes, shut);
  }
  void heard(uintptr_t p) { ledger_.heard(P(p), tick()); }

  ledger ledger_;
  clock_type::time_point now{};
  std::vector<peer> shut;
};

TEST(Ledger, AnAddressBeyondItsShareOfConnectionsIsClosedAtOnce) {
  book b(limits(100, 3));
  for (uintptr_t p = 1; p <= 3; p++) EXPECT_TRUE(b.open(p, "a"));
  EXPECT_FALSE(b.open(4, "a"));
  EXPECT_TRUE(b.shut.empty());
  EXPECT_TRUE(b.open(5, "b"));  // another address is not held to a's share
  EXPECT_EQ(b.ledger_.held("a", r_connections), 3u);
  b.ledger_.closed(P(2));
  EXPECT_TRUE(b.open(6, "a"));  // a closed connection gave its place back
}

// At the server's limit a new connection closes one of the address that holds the most, as
// long as that address holds at least as many as the asker's would; else the asker goes.
TEST(Ledger, RoomForAConnectionIsMadeFromTheAddressThatHoldsTheMost) {
  struct {
    const char* name;
    std::vector<std::string> held;  // the open connections' addresses, oldest first
    std::string asker;
    bool admitted;
    int victim;                     // index into held, or -1
  } cases[] = {
      {"the crowd gives way to a player", {"crowd", "crowd", "crowd", "p"}, "new", true, 0},
      {"the most holding of two", {"a", "b", "b", "b"}, "new", true, 1},
      {"the asker's own address holds the most", {"a", "a", "a", "b"}, "a", false, -1},
      {"a tie with the asker's would-be count", {"a", "b", "c", "d"}, "e", true, 0},
      {"a tie the asker's second would break", {"a", "b", "c", "d"}, "a", false, -1},
      {"of two that hold as many, the older idle", {"b", "a", "a", "b"}, "c", true, 0},
  };
  for (const auto& c : cases) {
    book b(limits(c.held.size(), 10));
    for (size_t i = 0; i < c.held.size(); i++) ASSERT_TRUE(b.open(i + 1, c.held[i])) << c.name;
    EXPECT_EQ(b.open(100, c.asker), c.admitted) << c.name;
    if (c.victim < 0) {
      EXPECT_TRUE(b.shut.empty()) << c.name;
    } else {
      ASSERT_EQ(b.shut.size(), 1u) << c.name;
      EXPECT_EQ(b.shut[0], P(uintptr_t(c.victim) + 1)) << c.name;
    }
    EXPECT_LE(b.ledger_.held(r_connections), c.held.size()) << c.name;
  }
}

// Of the connections that could go, one that has sent nothing goes before one that is sending,
// then the one silent longest; a request that arrived whole is never closed for room.
TEST(Ledger, TheIdleAndTheSilentLongestGoFirstAndAWholeRequestNever) {
  book b(limits(4, 10));
  ASSERT_TRUE(b.open(1, "a"));  // an upload, still sending
  ASSERT_TRUE(b.open(2, "b"));  // spoke once, then silent
  ASSERT_TRUE(b.open(3, "c"));  // idle, opened after the upload
  ASSERT_TRUE(b.open(4, "d"));  // arrived whole
  b.heard(2);
  b.heard(1);
  b.ledger_.arrived(P(4));
  const std::vector<uintptr_t> expected = {3, 2, 1};
  for (size_t i = 0; i < expected.size(); i++) {
    ASSERT_TRUE(b.open(10 + i, "n" + std::to_string(i)));
    ASSERT_EQ(b.shut.size(), 1u);
    EXPECT_EQ(b.shut[0], P(expected[i])) << i;
    b.heard(10 + i);
  }
  // Only the whole request and the newcomers, which have all spoken, are left: the oldest
  // newcomer goes, never the whole request.
  ASSERT_TRUE(b.open(20, "z"));
  ASSERT_EQ(b.shut.size(), 1u);
  EXPECT_EQ(b.shut[0], P(10));
  EXPECT_TRUE(b.ledger_.knows(P(4)));
}

// A connection whose first bytes wait unread is not idle: of the idle ones, the first that
// really has sent nothing goes.
TEST(Ledger, AConnectionWithBytesNotYetReadIsNotIdle) {
  std::vector<peer> asked;
  ledger l(limits(3, 10), kDeadline, [&](peer p) {
    asked.push_back(p);
    return p == P(1);
  });
  std::vector<peer> shut;
  const auto now = clock_type::time_point{};
  for (uintptr_t p = 1; p <= 3; p++)
    ASSERT_TRUE(l.open(P(p), "k" + std::to_string(p), now + std::chrono::seconds(p), shut));
  ASSERT_TRUE(l.open(P(4), "new", now + std::chrono::seconds(4), shut));
  EXPECT_EQ(shut, std::vector<peer>{P(2)});
  EXPECT_EQ(asked, (std::vector<peer>{P(1), P(2)}));
  shut.clear();
  ASSERT_TRUE(l.open(P(5), "newer", now + std::chrono::seconds(5), shut));
  EXPECT_EQ(shut, std::vector<peer>{P(3)});  // 1 is not asked again: it has spoken
}

TEST(Ledger, BodiesAndRepliesKeepToTheirShareAndTheirBound) {
  for (resource r : {r_body, r_reply}) {
    book b(limits(100, 100, 1000, 400));
    ASSERT_TRUE(b.open(1, "a"));
    ASSERT_TRUE(b.open(2, "a"));
    ASSERT_TRUE(b.open(3, "b"));
    EXPECT_TRUE(b.take(1, r, 300));
    EXPECT_FALSE(b.take(2, r, 101)) << r;    // past a's share of 400
    EXPECT_TRUE(b.take(2, r, 100)) << r;
    EXPECT_EQ(b.ledger_.held("a", r), 400u);
    EXPECT_FALSE(b.take(3, r, 401)) << r;    // past any address's share
    EXPECT_TRUE(b.take(3, r, 400)) << r;
    EXPECT_EQ(b.ledger_.held(r), 800u);
    b.ledger_.give_back(P(1), r);
    EXPECT_EQ(b.ledger_.held("a", r), 100u) << r;
    EXPECT_EQ(b.ledger_.held(r), 500u) << r;
    EXPECT_TRUE(b.shut.empty());
  }
}

// The body bound is full: a small body is let in by closing the stalled body of the address
// holding the most, silent longest first, and the asker's own address is not robbed.
TEST(Ledger, RoomForABodyIsTakenFromTheStalledBodiesOfTheAddressHoldingTheMost) {
  book b(limits(100, 100, 1000, 600));
  ASSERT_TRUE(b.open(1, "a"));
  ASSERT_TRUE(b.open(2, "a"));
  ASSERT_TRUE(b.open(3, "b"));
  ASSERT_TRUE(b.open(4, "c"));
  ASSERT_TRUE(b.open(5, "c"));
  ASSERT_TRUE(b.take(1, r_body, 200));
  ASSERT_TRUE(b.take(2, r_body, 200));
  ASSERT_TRUE(b.take(3, r_body, 300));
  ASSERT_TRUE(b.take(4, r_body, 290));
  b.heard(1);  // a's first body still arrives; its second is silent
  ASSERT_TRUE(b.take(5, r_body, 10));
  EXPECT_TRUE(b.shut.empty());
  EXPECT_TRUE(b.take(5, r_body, 17));
  ASSERT_EQ(b.shut.size(), 1u);
  EXPECT_EQ(b.shut[0], P(2));
  EXPECT_EQ(b.ledger_.held(r_body), 817u);
  EXPECT_EQ(b.ledger_.held("a", r_body), 200u);
  // c now holds the most but asks itself: refused, nobody closed.
  EXPECT_FALSE(b.take(4, r_body, 200));
  EXPECT_TRUE(b.shut.empty());
  EXPECT_EQ(b.ledger_.held(r_body), 817u);
}

// A body whose request arrived whole is being answered: it holds its bytes until then, and
// room is made from elsewhere or not at all.
TEST(Ledger, AWholeBodyIsNeverClosedForRoom) {
  book b(limits(100, 100, 1000, 600));
  ASSERT_TRUE(b.open(1, "a"));
  ASSERT_TRUE(b.open(2, "b"));
  ASSERT_TRUE(b.take(1, r_body, 600));
  ASSERT_TRUE(b.take(2, r_body, 300));
  b.ledger_.arrived(P(1));
  ASSERT_TRUE(b.open(3, "c"));
  EXPECT_TRUE(b.take(3, r_body, 250));
  ASSERT_EQ(b.shut.size(), 1u);
  EXPECT_EQ(b.shut[0], P(2));  // b holds less than a, but a's body is whole
  // a holds the most, and nothing it may close: c waits for room, and is let in once a's
  // body is applied and gives back its bytes.
  EXPECT_EQ(b.ask(3, r_body, 200), taking::wait);
  EXPECT_TRUE(b.shut.empty());
  EXPECT_TRUE(b.ledger_.knows(P(1)));
  EXPECT_TRUE(b.ledger_.could_take("c", r_body, 200));
  b.ledger_.give_back(P(1), r_body);
  EXPECT_TRUE(b.take(3, r_body, 200));
  // Once c holds the most, it is refused, not told to wait.
  ASSERT_TRUE(b.open(4, "d"));
  ASSERT_TRUE(b.take(4, r_body, 500));
  b.ledger_.arrived(P(4));
  EXPECT_EQ(b.ask(3, r_body, 100), taking::refused);
}

// Replies waiting to be sent make room for another's reply, those of the most holding address
// first; a closed connection's reply goes back whole.
TEST(Ledger, RoomForAReplyIsTakenFromTheRepliesOfTheAddressHoldingTheMost) {
  book b(limits(100, 100, 1000, 500));
  for (uintptr_t p = 1; p <= 4; p++) {
    ASSERT_TRUE(b.open(p, p <= 3 ? "crowd" : "other"));
    b.ledger_.arrived(P(p));
  }
  ASSERT_TRUE(b.take(1, r_reply, 160));
  ASSERT_TRUE(b.take(2, r_reply, 160));
  ASSERT_TRUE(b.take(3, r_reply, 160));
  ASSERT_TRUE(b.take(4, r_reply, 400));
  ASSERT_TRUE(b.open(5, "player"));
  b.ledger_.arrived(P(5));
  EXPECT_TRUE(b.take(5, r_reply, 400));
  ASSERT_EQ(b.shut.size(), 2u);   // the crowd holds the most (480), then the other (400) does
  EXPECT_EQ(b.shut[0], P(1));
  EXPECT_EQ(b.shut[1], P(4));
  EXPECT_EQ(b.ledger_.held(r_reply), 720u);
  EXPECT_FALSE(b.ledger_.knows(P(4)));
  EXPECT_EQ(b.ledger_.held("other", r_connections), 0u);
}

TEST(Ledger, CouldTakeSaysWhatTakeWouldDo) {
  book b(limits(100, 100, 1000, 600));
  ASSERT_TRUE(b.open(1, "a"));
  ASSERT_TRUE(b.take(1, r_body, 600));
  ASSERT_TRUE(b.open(2, "b"));
  ASSERT_TRUE(b.take(2, r_body, 350));
  EXPECT_TRUE(b.ledger_.could_take("c", r_body, 50));    // fits
  EXPECT_TRUE(b.ledger_.could_take("c", r_body, 500));   // a can make room
  EXPECT_FALSE(b.ledger_.could_take("c", r_body, 601));  // past any share
  EXPECT_FALSE(b.ledger_.could_take("b", r_body, 251));  // past b's share
  EXPECT_TRUE(b.ledger_.could_take("b", r_body, 250));   // a holds at least b's 600 after
  b.ledger_.arrived(P(1));
  EXPECT_TRUE(b.ledger_.could_take("c", r_body, 500));   // a's body is whole: c would wait
  EXPECT_FALSE(b.ledger_.could_take("a", r_body, 1));    // its own share is full
}

// What a connection holds goes back when the daemon closes it, when the ledger closes it to
// make room and when its deadline falls: every count comes back to nothing.
TEST(Ledger, EverythingAConnectionHeldGoesBackWhenItCloses) {
  enum how { by_daemon, for_room, by_deadline };
  for (how h : {by_daemon, for_room, by_deadline}) {
    book b(limits(2, 10, 1000, 1000));
    ASSERT_TRUE(b.open(1, "a"));
    ASSERT_TRUE(b.take(1, r_body, 700));
    ASSERT_TRUE(b.take(1, r_reply, 300));
    ASSERT_TRUE(b.open(2, "b"));
    if (h == by_daemon) b.ledger_.closed(P(1));
    if (h == for_room) {
      ASSERT_TRUE(b.open(3, "c"));
      ASSERT_EQ(b.shut, std::vector<peer>{P(1)}) << h;
    }
    if (h == by_deadline) {
      const auto late = b.ledger_.overdue(b.now + kDeadline - std::chrono::seconds(1));
      ASSERT_EQ(late, std::vector<peer>{P(1)}) << h;
    }
    EXPECT_FALSE(b.ledger_.knows(P(1))) << h;
    EXPECT_EQ(b.ledger_.held("a", r_connections), 0u) << h;
    EXPECT_EQ(b.ledger_.held(r_body), 0u) << h;
    EXPECT_EQ(b.ledger_.held(r_reply), 0u) << h;
    EXPECT_FALSE(b.take(1, r_body, 1)) << h;  // a closed peer takes nothing more
    b.ledger_.closed(P(1));                   // the daemon's own report comes later
    EXPECT_EQ(b.ledger_.held(r_connections), h == for_room ? 2u : 1u) << h;
  }
}

// Every request past its deadline is closed at one look, and none that arrived whole.
TEST(Ledger, TheDeadlineClosesEveryLateRequestAtOnce) {
  book b(limits(100, 100));
  for (uintptr_t p = 1; p <= 5; p++) ASSERT_TRUE(b.open(p, "a"));
  b.ledger_.arrived(P(2));
  const clock_type::time_point fourth_due = b.now - std::chrono::seconds(1) + kDeadline;
  EXPECT_TRUE(b.ledger_.overdue(fourth_due - std::chrono::seconds(4)).empty());
  EXPECT_EQ(b.ledger_.overdue(fourth_due), (std::vector<peer>{P(1), P(3), P(4)}));
  EXPECT_EQ(b.ledger_.overdue(fourth_due + std::chrono::hours(1)), std::vector<peer>{P(5)});
  EXPECT_TRUE(b.ledger_.knows(P(2)));
}

// Turns go round by address: an address with nothing queued goes before one served since,
// and one address's requests keep their order.
TEST(Ledger, TurnsAtTheBoardGoRoundByAddress) {
  book b(limits(100, 100));
  for (uintptr_t p = 1; p <= 4; p++) ASSERT_TRUE(b.open(p, "crowd"));
  ASSERT_TRUE(b.open(5, "other"));
  ASSERT_TRUE(b.open(6, "probe"));
  for (uintptr_t p : {1, 2, 3, 5, 4}) b.ledger_.wait_turn(P(p));
  EXPECT_EQ(b.ledger_.waiting("crowd"), 4u);
  peer next;
  ASSERT_TRUE(b.ledger_.next_turn(next));
  EXPECT_EQ(next, P(1));
  b.ledger_.wait_turn(P(6));  // the probe comes while the crowd's first is applied
  std::vector<peer> order;
  while (b.ledger_.next_turn(next)) order.push_back(next);
  EXPECT_EQ(order, (std::vector<peer>{P(5), P(6), P(2), P(3), P(4)}));
  EXPECT_EQ(b.ledger_.waiting("crowd"), 0u);
}

TEST(Ledger, AServedAddressWaitsBehindOnesServedLongerAgo) {
  book b(limits(100, 100));
  for (uintptr_t p = 1; p <= 3; p++) ASSERT_TRUE(b.open(p, "k" + std::to_string(p)));
  peer next;
  for (uintptr_t p : {1, 2, 3}) {
    b.ledger_.wait_turn(P(p));
    ASSERT_TRUE(b.ledger_.next_turn(next));
  }
  for (uintptr_t p : {3, 1, 2}) b.ledger_.wait_turn(P(p));  // queued in another order
  std::vector<peer> order;
  while (b.ledger_.next_turn(next)) order.push_back(next);
  EXPECT_EQ(order, (std::vector<peer>{P(1), P(2), P(3)}));
}

TEST(Ledger, ADroppedOrClosedRequestLeavesTheTurns) {
  book b(limits(100, 100));
  for (uintptr_t p = 1; p <= 3; p++) ASSERT_TRUE(b.open(p, p == 3 ? "b" : "a"));
  for (uintptr_t p = 1; p <= 3; p++) b.ledger_.wait_turn(P(p));
  b.ledger_.closed(P(1));
  EXPECT_EQ(b.ledger_.waiting("a"), 1u);
  auto dropped = b.ledger_.drop_turns();
  std::sort(dropped.begin(), dropped.end());
  EXPECT_EQ(dropped, (std::vector<peer>{P(2), P(3)}));
  peer next;
  EXPECT_FALSE(b.ledger_.next_turn(next));
}

}  // namespace
