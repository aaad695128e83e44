// rejoin_test.cpp: leaving online mode while the exchange in flight has not left the queue,
// and leaving and rejoining again and again against a server that never answers: the
// exchanges never pile up behind one another and no change is lost on the way.
#include <atomic>
#include <set>
#include <string>

#include "documents/document_fixture.h"
#include "documents/documents.h"
#include "net/net.h"
#include "scene/scene.h"
#include "scripted_server.h"

namespace {

// How many jobs wait in the worker's queue.
size_t queued() {
  pthread_mutex_lock(&job_mutex);
  const size_t n = job_current.size();
  pthread_mutex_unlock(&job_mutex);
  return n;
}

// A job that holds the worker until it is let go (or 20 s).
class Blocker : public job {
 public:
  void execute() override {
    started.store(true);
    eventually([this] { return go.load(); }, 20000);
    done.store(true, std::memory_order_release);
  }
  std::atomic<bool> started{false};
  std::atomic<bool> go{false};
};

class RejoinTest : public DocumentTest {
 protected:
  void SetUp() override {
    DocumentTest::SetUp();
    jobs_init();
  }
  void TearDown() override {
    xml_updating = false;
    next_xml_update_at = 0;
    next_xml_update_fresh = false;
    board_loading = false;
    DocumentTest::TearDown();
  }
  // Board updates until an exchange is in flight (at most 200).
  bool update_until_exchange() {
    for (int i = 0; i < 200 && !current_xml_update; ++i) program_update();
    return current_xml_update != nullptr;
  }
};

}  // namespace

TEST_F(RejoinTest, AnExchangeStillQueuedWhenLeavingIsWithdrawnAndItsChangesGoInTheFinalUpload) {
  ScriptedServer server([](Connection& c) {
    c.read_request();
    c.send("HTTP/1.0 200 OK\r\nContent-length: 14\r\n\r\n<ob time=\"1\"/>");
  });
  xml_update_url_base = server.url("/update");
  start_game(true);
  ASSERT_TRUE(update_until_exchange());
  ASSERT_TRUE(eventually([] { return current_xml_update->done.load(); }));
  program_update();  // the board reply is applied
  ASSERT_FALSE(board_loading);
  auto* blocker = new Blocker;
  job_discard.push_back(blocker);
  blocker->insert();
  ASSERT_TRUE(eventually([&] { return blocker->started.load(); }));
  add_chip(0.1, 0.1, 41, 3);
  ASSERT_TRUE(update_until_exchange());  // queued behind the blocker, carrying chip 41
  EXPECT_EQ(listed_ids(current_xml_update->request, "set"), std::set<int>{41});
  go_offline();
  EXPECT_EQ(current_xml_update, nullptr);
  EXPECT_EQ(queued(), 1u);  // the final upload alone
  ASSERT_EQ(job_discard.size(), 2u);
  auto* final_upload = dynamic_cast<netxml_job*>(job_discard.back());
  ASSERT_NE(final_upload, nullptr);
  EXPECT_EQ(listed_ids(final_upload->request, "set"), std::set<int>{41});
  blocker->go.store(true);
  EXPECT_TRUE(eventually([] {
    jobs_service();
    return job_discard.empty();
  }));
  // The first GET and the final upload: the withdrawn exchange never went.
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_NE(server.requests()[1].find("i=\"41\""), std::string::npos);
}

TEST_F(RejoinTest, LeavingAndRejoiningAgainstASilentServerNeverPilesExchangesUp) {
  ScriptedServer server([](Connection& c) {
    c.read_request();
    c.wait_for_close();
  });
  xml_update_url_base = server.url("/update");
  start_game(true);
  ASSERT_TRUE(update_until_exchange());
  ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));  // it is running
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    go_offline();
    start_game(true);
    ASSERT_TRUE(update_until_exchange());
    // Only the first exchange, still running, is ahead of the new one.
    EXPECT_EQ(queued(), 1u);
    EXPECT_EQ(job_discard.size(), 1u);
  }
  go_offline();
  EXPECT_EQ(queued(), 0u);
  EXPECT_TRUE(eventually([] {
    jobs_service();
    return job_discard.empty();
  }, http_timeout_ms + 2000));
  EXPECT_EQ(server.requests().size(), 1u);
}
