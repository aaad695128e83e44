// same_second.cpp: a library that end-to-end tests preload into the running program so that
// time() answers one fixed second, in every program it is preloaded into: as if they had all
// started within the same second of the clock. Nothing else of the clock changes.
#include <ctime>

namespace {

constexpr time_t kTheSecond = 1700000000;

}  // namespace

extern "C" time_t time(time_t* out) {
  if (out) *out = kTheSecond;
  return kTheSecond;
}
