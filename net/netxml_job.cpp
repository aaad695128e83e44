// netxml_job.cpp: the board-exchange job: a request document sent to the board server and
// the reply parsed into a response document (worker thread; made and freed on the main thread).
#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "documents/documents.h"
#include "net/net.h"

netxml_job::netxml_job(const std::string& address) : url(strdup(address.c_str())) {}

netxml_job::~netxml_job() { std::free(url); }

bool netxml_job::want_halt() { return true; }

void netxml_job::halt() {
  while (!done.load(std::memory_order_acquire) && !jobs_quit_over()) SDL_Delay(1);
}

void netxml_job::execute() {
  const std::string body = xml_compact(request);
  char* path = nullptr;
  char* reply = nullptr;
  if (url && http_parse_url(url, &path) >= 0) {
    int length = 0;
    status = upload ? http_putget(path, body.data(), static_cast<int>(body.size()), 0, "text/xml",
                                  &reply, &length, nullptr)
                    : http_get(path, &reply, &length, nullptr);
    // NOTE: the reply is untrusted, and TinyXML's parser recurses once per level of nesting.
    if (status == 200 && xml_within_limits(reply, kXmlMaxDepth))
      response.Parse(reply, nullptr, TIXML_DEFAULT_ENCODING);
  }
  std::free(path);
  std::free(reply);
  done.store(true, std::memory_order_release);
}
