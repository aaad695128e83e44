// jobs_test.cpp: the job queue, its worker thread and the waiting at quit.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/net_internal.h"
#include "scripted_server.h"

namespace {

// A latch the test opens; a closed gate gives up after a bound so that no test hangs.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// The order in which jobs ran, written by the worker and read by the test.
class RunLog {
 public:
  void add(int id) {
    std::lock_guard<std::mutex> guard(mutex_);
    ids_.push_back(id);
  }
  std::vector<int> ids() {
    std::lock_guard<std::mutex> guard(mutex_);
    return ids_;
  }

 private:
  std::mutex mutex_;
  std::vector<int> ids_;
};

class TestJob : public job {
 public:
  TestJob(int id, RunLog* log, bool wants_halt, bool gated = false)
      : id_(id), log_(log), wants_halt_(wants_halt) {
    if (!gated) gate.open();
  }
  ~TestJob() override {
    if (destroyed) *destroyed = true;
  }
  void execute() override {
    started.store(true);
    gate.pass();
    log_->add(id_);
    done.store(true, std::memory_order_release);
  }
  bool want_halt() override { return wants_halt_; }
  void halt() override {
    halts.fetch_add(1);
    while (!done.load(std::memory_order_acquire)) std::this_thread::yield();
  }

  Gate gate;
  std::atomic<bool> started{false};
  std::atomic<int> halts{0};
  bool* destroyed = nullptr;  // set true by the destructor (main thread)

 private:
  int id_;
  RunLog* log_;
  bool wants_halt_;
};

bool is_done(const job& j) { return j.done.load(std::memory_order_acquire); }

// jobs_terminate holds job_mutex for as long as it waits for a running job, and nothing else
// holds it while a job runs: a failed try means it is waiting.
bool terminate_is_waiting() {
  if (pthread_mutex_trylock(&job_mutex) != 0) return true;
  pthread_mutex_unlock(&job_mutex);
  return false;
}

// Undoes the quit that a test begins, however the test ends.
struct QuitUndone {
  ~QuitUndone() { jobs_reopen(); }
};

bool queue_idle() {
  pthread_mutex_lock(&job_mutex);
  const bool idle = job_current.empty() && !job_in_progress.load();
  pthread_mutex_unlock(&job_mutex);
  return idle;
}

class JobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jobs_init();
    ASSERT_TRUE(eventually(queue_idle));
  }
  void TearDown() override {
    EXPECT_TRUE(eventually(queue_idle));
    jobs_reopen();  // a quit a test began ends with it
  }
};

// jobs_terminate on a thread of its own, so that the test can watch it wait.
class Terminator {
 public:
  Terminator() : thread_([this] {
    jobs_terminate();
    returned.store(true);
  }) {}
  ~Terminator() { thread_.join(); }
  std::atomic<bool> returned{false};

 private:
  std::thread thread_;
};

}  // namespace

TEST_F(JobsTest, JobsRunOneAtATimeInQueueOrder) {
  RunLog log;
  std::vector<std::unique_ptr<TestJob>> jobs;
  for (int id = 1; id <= 20; ++id)
    jobs.push_back(std::make_unique<TestJob>(id, &log, false, id == 1));
  for (auto& j : jobs) j->insert();
  ASSERT_TRUE(eventually([&] { return jobs[0]->started.load(); }));
  EXPECT_TRUE(log.ids().empty());  // the rest wait behind the first
  jobs[0]->gate.open();
  for (auto& j : jobs) ASSERT_TRUE(eventually([&] { return is_done(*j); }));
  std::vector<int> want;
  for (int id = 1; id <= 20; ++id) want.push_back(id);
  EXPECT_EQ(log.ids(), want);
}

TEST_F(JobsTest, DiscardedJobIsFreedByTheFirstServiceAfterItIsDone) {
  RunLog log;
  bool destroyed = false;
  auto* j = new TestJob(1, &log, false, true);
  j->destroyed = &destroyed;
  job_discard.push_back(j);
  j->insert();
  ASSERT_TRUE(eventually([&] { return j->started.load(); }));
  jobs_service();
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(job_discard.size(), 1u);
  j->gate.open();
  ASSERT_TRUE(eventually([&] { return is_done(*j); }));
  EXPECT_FALSE(destroyed);  // nothing frees it between services
  jobs_service();
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(job_discard.empty());
}

TEST_F(JobsTest, ServiceKeepsUnfinishedJobsInTheirPlace) {
  RunLog log;
  bool destroyed[3] = {false, false, false};
  TestJob* jobs[3];
  for (int i = 0; i < 3; ++i) {
    jobs[i] = new TestJob(i, &log, false, i == 1);
    jobs[i]->destroyed = &destroyed[i];
    job_discard.push_back(jobs[i]);
  }
  jobs[0]->insert();
  ASSERT_TRUE(eventually([&] { return is_done(*jobs[0]); }));
  jobs[1]->insert();
  jobs[2]->insert();
  ASSERT_TRUE(eventually([&] { return jobs[1]->started.load(); }));
  jobs_service();
  EXPECT_TRUE(destroyed[0]);
  EXPECT_FALSE(destroyed[1]);
  EXPECT_FALSE(destroyed[2]);
  EXPECT_EQ(job_discard, (std::list<job*>{jobs[1], jobs[2]}));
  jobs[1]->gate.open();
  ASSERT_TRUE(eventually([&] { return is_done(*jobs[2]); }));
  jobs_service();
  EXPECT_TRUE(destroyed[1] && destroyed[2]);
  EXPECT_TRUE(job_discard.empty());
}

TEST_F(JobsTest, TerminateWithNothingQueuedReturnsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  jobs_terminate();
  // Against a quit that waits out its bound (8 s) with nothing to wait for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(JobsTest, TerminateWaitsForTheRunningJobThenEachQueuedJobThatWantsIt) {
  RunLog log;
  TestJob running(1, &log, false, true);
  TestJob wanted(2, &log, true, true);
  TestJob also_wanted(3, &log, true);
  running.insert();
  wanted.insert();
  also_wanted.insert();
  ASSERT_TRUE(eventually([&] { return running.started.load(); }));
  bool all_done_at_return = false;
  {
    std::atomic<bool> returned{false};
    std::thread terminator([&] {
      jobs_terminate();
      all_done_at_return = is_done(running) && is_done(wanted) && is_done(also_wanted);
      returned.store(true);
    });
    EXPECT_TRUE(eventually(terminate_is_waiting));
    running.gate.open();
    EXPECT_TRUE(eventually([&] { return is_done(running); }));
    // The second job is still held at its gate, and it wants waiting for.
    EXPECT_FALSE(returned.load());
    wanted.gate.open();
    terminator.join();
  }
  EXPECT_TRUE(all_done_at_return);
  EXPECT_EQ(wanted.halts.load(), 1);
  EXPECT_EQ(log.ids(), (std::vector<int>{1, 2, 3}));
}

TEST_F(JobsTest, TerminateDoesNotWaitForAQueuedJobThatDoesNotWantIt) {
  RunLog log;
  TestJob running(1, &log, false, true);
  TestJob unwanted(2, &log, false, true);
  running.insert();
  unwanted.insert();
  ASSERT_TRUE(eventually([&] { return running.started.load(); }));
  {
    Terminator terminator;
    ASSERT_TRUE(eventually(terminate_is_waiting));
    running.gate.open();
    // It returns while the second job is held at its gate.
    EXPECT_TRUE(eventually([&] { return terminator.returned.load(); }, 5000));
    EXPECT_FALSE(is_done(unwanted));
    EXPECT_EQ(unwanted.halts.load(), 0);
  }
  unwanted.gate.open();
  ASSERT_TRUE(eventually([&] { return is_done(unwanted); }));
}

// --- A quit against a server that never answers ---

namespace {

int ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count());
}

}  // namespace

// This quit closes the queue until it is undone, so it runs outside the fixture, which
// expects the queue idle.
TEST(JobsQuit, AJobThatNeverEndsHoldsTheQuitOnlyToItsBoundAndNothingRunsAfterIt) {
  jobs_init();
  QuitUndone undone;
  RunLog log;
  auto* stuck = new TestJob(1, &log, true, true);
  auto* behind = new TestJob(2, &log, true);
  job_discard.push_back(stuck);
  job_discard.push_back(behind);
  stuck->insert();
  behind->insert();
  ASSERT_TRUE(eventually([&] { return stuck->started.load(); }));
  const auto start = std::chrono::steady_clock::now();
  jobs_terminate();
  const int took = ms_since(start);
  // Against a quit that gives up on the running job early, or waits for it past its bound (for
  // ever); half a second past it is room for a wake-up on a loaded machine.
  EXPECT_GE(took, jobs_quit_bound_ms - 50);
  EXPECT_LT(took, jobs_quit_bound_ms + 500);
  EXPECT_TRUE(jobs_quit_over());
  // Once the stuck job ends, the worker takes nothing more.
  stuck->gate.open();
  ASSERT_TRUE(eventually([&] { return is_done(*stuck) && !job_in_progress.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(behind->started.load());
  EXPECT_EQ(log.ids(), std::vector<int>{1});
  EXPECT_TRUE(behind->withdraw());  // still queued, and the worker is idle: both may go
  job_discard.clear();
  delete stuck;
  delete behind;
}
