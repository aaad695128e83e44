// frame_probe.h: the end-to-end tests' side of the frame probe (frame_probe.cpp), a library
// preloaded into the program that counts its buffer swaps, and the words the two share.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "e2e/harness.h"

namespace e2e {

// The probe's file: the swaps made, the longest time from one swap to the next, the
// CLOCK_MONOTONIC time of the last swap, and the most CPU time the program's main thread spent
// between two swaps, all in nanoseconds. A test zeroes the counts to measure from then on.
struct frame_probe_words {
  std::atomic<uint64_t> swaps;
  std::atomic<uint64_t> longest_ns;
  std::atomic<uint64_t> last_ns;
  std::atomic<uint64_t> longest_cpu_ns;
};

// The probe preloaded into one program, read from the file it keeps its words in.
class FrameProbe {
 public:
  explicit FrameProbe(const std::string& path);
  ~FrameProbe();
  FrameProbe(const FrameProbe&) = delete;
  FrameProbe& operator=(const FrameProbe&) = delete;

  AppOptions options() const;  // the options that preload the probe into a program
  bool ok() const { return words_ != nullptr; }
  void reset();  // measures from now on (the frame running now still counts)
  uint64_t swaps() const { return words_->swaps; }
  // The longest time without a swap since the reset, the frame still running counted too.
  double longest_ms() const;
  // The most CPU time the main thread spent on one frame since the reset, the frame still
  // running not counted: what the program itself did, apart from waiting for the processors.
  double longest_cpu_ms() const { return static_cast<double>(words_->longest_cpu_ns) / 1e6; }

 private:
  std::string path_;
  frame_probe_words* words_ = nullptr;
};

}  // namespace e2e
