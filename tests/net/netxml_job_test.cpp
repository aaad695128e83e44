// netxml_job_test.cpp: the board-exchange job on the worker against scripted servers.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "documents/documents.h"
#include "net/net_internal.h"
#include "scripted_server.h"

namespace {

const std::string kAgent = "varno/3 ($Date: 1998/09/23 06:19:15 $)";

std::string ok(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

ScriptedServer::Script answer(const std::string& reply) {
  return [reply](Connection& c) {
    c.read_request();
    c.send(reply);
  };
}

// Undoes the quit that a test begins, however the test ends.
struct QuitUndone {
  ~QuitUndone() { jobs_reopen(); }
};

// Runs job on the worker and waits for it as a quit does.
void run(netxml_job& job) {
  jobs_init();
  job.insert();
  job.halt();
  EXPECT_TRUE(job.done.load());
}

}  // namespace

TEST(NetxmlJob, GetSendsNoBodyAndParsesTheReply) {
  ScriptedServer server(answer(ok("<ob time=\"4\"><board tempo=\"0.5\"/></ob>")));
  netxml_job job(server.url("/update?p=1.0.1-m"));
  run(job);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0],
            "GET /update?p=1.0.1-m HTTP/1.0\r\nUser-Agent: " + kAgent + "\r\n\r\n");
  EXPECT_EQ(xml_compact(job.response), "<ob time=\"4\"><board tempo=\"0.5\" /></ob>");
}

TEST(NetxmlJob, PutOfTheBareRootStillGoesOut) {
  ScriptedServer server(answer(ok("<ob/>")));
  netxml_job job(server.url("/update?p=1.0.1-m"));
  job.upload = true;
  job.request.LinkEndChild(new TiXmlElement("ob"));
  run(job);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], "PUT /update?p=1.0.1-m HTTP/1.0\r\nUser-Agent: " + kAgent +
                                      "\r\nContent-length: 6\r\nContent-type: text/xml\r\n\r\n"
                                      "<ob />");
  EXPECT_NE(job.response.FirstChildElement("ob"), nullptr);
}

// depth elements, each opened inside the one before.
std::string nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; i++) text += "<a>";
  return text;
}

TEST(NetxmlJob, FailedExchangesLeaveTheResponseEmpty) {
  const std::string replies[] = {
      "HTTP/1.0 500 Internal Server Error\r\nContent-length: 5\r\n\r\n<ob/>",
      "HTTP/1.0 200 OK\r\nContent-length: 50\r\n\r\n<ob/>",
      ok(nested(20000)),  // nested past the parser's limit
  };
  for (const std::string& reply : replies) {
    SCOPED_TRACE(reply.substr(0, 40));
    ScriptedServer server(answer(reply));
    netxml_job job(server.url("/update"));
    run(job);
    EXPECT_EQ(job.response.FirstChild(), nullptr);
  }
}

TEST(NetxmlJob, AddressWithoutSchemeFailsWithoutAConnection) {
  ScriptedServer server(answer(ok("<ob/>")));
  netxml_job job("127.0.0.1:" + std::to_string(server.port()) + "/update?p=1.0.1-m");
  run(job);
  EXPECT_EQ(job.response.FirstChild(), nullptr);
  EXPECT_EQ(server.connections(), 0);
}

TEST(NetxmlJob, AReplyWhoseChipCarries80000AttributesEndsWithinTheBound) {
  std::string chip = "<c x=\"0.1\" y=\"0.1\" i=\"1\" p=\"0\"";
  for (int i = 0; i < 80000; i++) chip += " a" + std::to_string(i) + "=\"0\"";
  chip += "/>";
  ScriptedServer server(answer(ok("<ob time=\"1\"><board><set>" + chip + "</set></board></ob>")));
  netxml_job job(server.url("/update?p=1.0.1-m"));
  const auto start = std::chrono::steady_clock::now();
  run(job);
  const auto took = std::chrono::steady_clock::now() - start;
  // Against parsing the chip: TinyXML takes tens of seconds over 80,000 attributes of one
  // element; refusing it unparsed takes milliseconds.
  EXPECT_LT(took, std::chrono::milliseconds(http_timeout_ms));
  EXPECT_EQ(server.requests().size(), 1u);  // the reply was read, then refused unparsed
  EXPECT_EQ(job.response.FirstChild(), nullptr);
}

TEST(NetxmlJob, AQuitEndsWithinItsBoundWithSixExchangesQueuedForASilentServer) {
  jobs_init();
  QuitUndone undone;
  ScriptedServer server([](Connection& c) {
    c.read_request();
    c.wait_for_close();
  });
  std::vector<netxml_job*> exchanges;
  for (int i = 0; i < 6; ++i) {
    auto* exchange = new netxml_job(server.url("/update?p=1.0.1-m"));
    exchange->upload = true;
    exchange->request.LinkEndChild(new TiXmlElement("ob"));
    exchanges.push_back(exchange);
    exchange->insert();
  }
  ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));
  const auto start = std::chrono::steady_clock::now();
  jobs_terminate();
  const auto took = std::chrono::steady_clock::now() - start;
  // Against a quit that waits out every queued exchange's silence bound in turn (24 s).
  EXPECT_LT(took, std::chrono::milliseconds(jobs_quit_bound_ms + 500));
  EXPECT_LT(took, std::chrono::seconds(10));
  // The first failed on its own silence bound, long before the quit's.
  ASSERT_TRUE(exchanges[0]->done.load());
  EXPECT_EQ(exchanges[0]->response.FirstChild(), nullptr);
  // Whatever the worker was still finishing ends by the deadline too.
  ASSERT_TRUE(eventually([] { return !job_in_progress.load(); }, 1000));
  // The worker takes no job after the quit: each is done or still queued, and may go.
  for (netxml_job* exchange : exchanges) {
    EXPECT_TRUE(exchange->done.load() || exchange->withdraw());
    delete exchange;
  }
}
