// huge_file_test.cpp: a file far bigger than the program could hold, lying among the palette
// files of the working directory, is skipped at start-up, end to end.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "e2e/harness.h"

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

}  // namespace

TEST(HugeFile, AThreeGigabyteXmlFileIsSkippedAtStartUpWithinTwoGigabytes) {
  e2e::TempDir work;
  // Sparse: it claims 3 GB and takes no disk.
  std::ofstream(work.file("huge.xml")) << "<pack><row><c p=\"1\"/></row></pack>";
  std::filesystem::resize_file(work.file("huge.xml"), 3 * kGiB);
  e2e::AppOptions options;
  options.workdir = work.path();

  // The program and its X server inherit the cap, as under `ulimit -v 2097152`.
  rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old_limit), 0);
  rlimit cap = old_limit;
  cap.rlim_cur = 2 * kGiB;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &cap), 0);
  e2e::App app(options);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &old_limit), 0);

  ASSERT_TRUE(app.wait_window()) << app.err() << app.out();
  // Esc is read only by the frame loop, once start-up (the palette search) is over.
  app.key("Escape");
  EXPECT_EQ(app.wait_exit(), 0) << app.err() << app.out();
}
