// jobs.cpp: the job queue and its worker thread. The main thread queues, services and waits;
// the worker thread runs the jobs one at a time in queue order.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "net/net_internal.h"

std::list<job*> job_current;                         // pushed by insert, popped by the worker
std::list<job*> job_discard;                         // pushed by the online sync, freed by jobs_service
pthread_mutex_t job_mutex = PTHREAD_MUTEX_INITIALIZER;  // guards job_current
pthread_cond_t job_wait;                             // initialised by jobs_init
pthread_t job_thread;                                // set by jobs_init
std::atomic<bool> job_in_progress{false};            // written by the worker only

namespace {

bool jobs_started = false;  // jobs_init has run (main thread)
// Under job_mutex: a quit stopped waiting before the queue was done, so the worker takes no
// further job while the process exits.
bool jobs_closed = false;

long long steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The worker's body (worker thread): takes the head of the queue, runs it, forever.
void* run_job_thread(void*) {
  for (;;) {
    pthread_mutex_lock(&job_mutex);
    while (job_current.empty() || jobs_closed) pthread_cond_wait(&job_wait, &job_mutex);
    job* next = job_current.front();
    job_current.pop_front();
    job_in_progress.store(true);
    pthread_mutex_unlock(&job_mutex);
    next->execute();
    // NOTE: cleared without the lock: jobs_terminate polls it while holding job_mutex.
    job_in_progress.store(false);
  }
}

// Under job_mutex: the first queued job that wants waiting for and was not waited for yet.
job* next_to_halt(const std::unordered_set<job*>& waited) {
  for (job* j : job_current)
    if (!waited.count(j) && j->want_halt()) return j;
  return nullptr;
}

}  // namespace

bool job::want_halt() { return false; }

void job::halt() {}

job::~job() = default;

bool job::withdraw() {
  pthread_mutex_lock(&job_mutex);
  const auto at = std::find(job_current.begin(), job_current.end(), this);
  const bool queued = at != job_current.end();
  if (queued) job_current.erase(at);
  pthread_mutex_unlock(&job_mutex);
  return queued;
}

bool jobs_quit_over() {
  const long long deadline = jobs_quit_deadline.load(std::memory_order_acquire);
  return deadline != 0 && steady_ms() >= deadline;
}

void job::insert() {
  pthread_mutex_lock(&job_mutex);
  job_current.push_back(this);
  pthread_cond_signal(&job_wait);
  pthread_mutex_unlock(&job_mutex);
}

void jobs_init() {
  if (jobs_started) return;
  int error = pthread_cond_init(&job_wait, nullptr);
  if (error == 0) error = pthread_create(&job_thread, nullptr, run_job_thread, nullptr);
  if (error != 0) {
    // Without a worker no exchange would ever run and a quit would wait for ever.
    std::fprintf(stderr, "Unable to start the job thread: %s\n", std::strerror(error));
    std::exit(1);
  }
  jobs_started = true;
}

void jobs_service() {
  for (auto it = job_discard.begin(); it != job_discard.end();) {
    if ((*it)->done.load(std::memory_order_acquire)) {
      delete *it;
      it = job_discard.erase(it);
    } else {
      ++it;
    }
  }
}

void jobs_terminate() {
  jobs_quit_deadline.store(steady_ms() + jobs_quit_bound_ms, std::memory_order_release);
  std::unordered_set<job*> waited;
  for (;;) {
    pthread_mutex_lock(&job_mutex);
    // The worker finishes its job without the lock, so holding it here cannot deadlock; it
    // keeps the worker from taking the next job while the queue is scanned.
    while (job_in_progress.load() && !jobs_quit_over()) SDL_Delay(1);
    const bool over = jobs_quit_over();
    job* next = over ? nullptr : next_to_halt(waited);
    if (next) waited.insert(next);
    if (over) jobs_closed = true;
    pthread_mutex_unlock(&job_mutex);
    if (!next) return;
    next->halt();
    SDL_Delay(1);
  }
}

void jobs_reopen() {
  pthread_mutex_lock(&job_mutex);
  jobs_closed = false;
  jobs_quit_deadline.store(0, std::memory_order_release);
  if (jobs_started) pthread_cond_signal(&job_wait);  // a job may have been queued meanwhile
  pthread_mutex_unlock(&job_mutex);
}
