// net.h: background jobs (one worker thread and its queue) and the HTTP/1.0 client that
// carries the board exchange. The main thread creates, queues, services and frees jobs; the
// worker thread runs them, and with them every call of the client.
#pragma once

#include <pthread.h>
#include <tinyxml.h>

#include <atomic>
#include <list>
#include <string>

// --- Job queue and worker thread ---

// A unit of background work. The main thread creates and fills it, queues it with insert()
// and then touches it again only once `done` reads true; the worker runs execute() once.
class job {
 public:
  virtual void execute() = 0;    // the work (worker thread); stores `done` last, release order
  virtual bool want_halt();      // whether a quit must wait for this job; false here
  // Blocks until the job has finished or the quit's deadline is past (main thread); no-op here.
  virtual void halt();
  virtual ~job();

  void insert();                 // queues the job at the tail of job_current (main thread)
  // Takes the job off job_current if the worker has not taken it yet (main thread): true when
  // it was still queued, and so will never run.
  bool withdraw();

  std::atomic<bool> done{false};  // set by the worker (release), polled by the main thread (acquire)
};

extern std::list<job*> job_current;  // the worker's queue, first in first out; under job_mutex
// Fire-and-forget jobs, owned by this list and freed by jobs_service once done. Main thread
// only, no lock.
extern std::list<job*> job_discard;
extern pthread_mutex_t job_mutex;    // guards job_current and the setting of job_in_progress
extern pthread_cond_t job_wait;      // signalled when a job is queued; the idle worker waits on it
extern pthread_t job_thread;         // the worker, started by jobs_init, never joined
// The worker has taken a job off the queue and not yet finished it (written by the worker,
// polled by jobs_terminate).
extern std::atomic<bool> job_in_progress;

// Starts the worker (main thread, at start-up; a second call does nothing). A worker that
// cannot be started ends the process with status 1 and a message on standard error.
void jobs_init();
void jobs_service();                 // frees the finished fire-and-forget jobs (main thread, once a frame)
// At quit (main thread): returns once the running job and every queued job whose want_halt()
// is true have finished, and at the latest jobs_quit_bound_ms after it was called; queued jobs
// that do not want it are not waited for. When the bound runs out first, the worker takes no
// further job, so nothing runs while the process exits but the job it may still be finishing.
void jobs_terminate();
// The longest a quit waits for the jobs, all of them together (a quit must end within 10 s).
constexpr int jobs_quit_bound_ms = 8000;
// Steady-clock milliseconds (since the clock's epoch) at which the quit stops waiting; 0 until
// jobs_terminate begins. Every wait of the HTTP client, and a job's halt(), ends by then too.
extern std::atomic<long long> jobs_quit_deadline;
bool jobs_quit_over();               // whether that deadline has passed (any thread)

// --- Board-exchange job ---

// One exchange with the board server. The main thread sets `upload`, fills `request` and
// queues it; the worker prints the request, sends it (PUT, or a GET without body) and parses
// a 200 reply's body into `response`, which stays empty when the exchange failed.
class netxml_job : public job {
 public:
  explicit netxml_job(const std::string& url);  // keeps a malloc'd copy of url
  void execute() override;       // the exchange (worker thread)
  bool want_halt() override;     // true: a quit waits for every exchange
  void halt() override;          // 1 ms sleeps until done or the quit's deadline (main thread)
  ~netxml_job() override;

  bool upload = false;           // PUT request; else a GET without body
  TiXmlDocument request;         // written by the main thread before insert()
  TiXmlDocument response;        // written by the worker; read by the main thread after done
  // The HTTP status of the reply, or the client's negative code; 0 when no request was made.
  // Written by the worker, read by the main thread after done.
  int status = 0;
  char* url;                     // the exchange URL, owned (malloc'd); cut by the exchange
};

// --- HTTP/1.0 client (worker thread, one request at a time) ---

extern char* http_server;            // host of the last URL http_parse_url accepted (malloc'd)
extern int http_port;                // its port; 80 when the URL names none
extern const char* const http_user_agent;  // the User-Agent of every request

// NOTE: the bound on silence: a request fails when no byte moves for this long, in resolving
// the host, connecting, sending or receiving. Only silence is bounded, so a big reply through
// a slow link is read whole however long it takes; a quit bounds the total (jobs_quit_deadline).
constexpr int http_timeout_ms = 4000;
// The most bytes a reply's status line and headers may take together: a peer sending headers
// for ever fails the request (-6) instead of holding it.
constexpr int http_max_head = 64 << 10;
// The longest reply body accepted; a longer "Content-length" fails (-10) without allocating.
constexpr int http_max_body = 16 << 20;

// What http_query does with the connection after the status line.
enum querymode { query_close = 0, query_keep_open = 1 };

// Splits an absolute "http://host[:port][/path]" URL, cutting `url` in place: sets http_server
// and http_port, and stores a malloc'd path (without its leading '/') through `path`, freeing
// what was there. 0, or -12 (not "http://") or -13 (no port number after ':').
int http_parse_url(char* url, char** path);
// GET of path on the parsed host. 200 with a malloc'd, NUL-terminated body in *data and its
// size in *length; else the status, or a negative code (after -11 *data holds the partial body).
// length and type may be null; type receives an empty string.
int http_get(char* path, char** data, int* length, char* type);
// PUT of `length` bytes of data (with "Content-type: <type>" when type is given and
// "Control: overwrite=1" when overwrite is non-zero), then the reply read as by http_get.
int http_putget(char* path, const char* data, int length, int overwrite, const char* type,
                char** reply, int* replyLength, char* replyType);
