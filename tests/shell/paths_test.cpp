// paths_test.cpp: working-directory names and resource lookups.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "shell/shell.h"

namespace {

// A resource folder of the test's own, named by ORBILOOM_RESOURCES while it lives.
class ResourceFolder : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX part of tmpl and creates the folder. The previous
  // ORBILOOM_RESOURCES value is kept so TearDown can put it back. An unset variable is kept as the
  // empty string.
  void SetUp() override {
    char tmpl[] = "/tmp/orbiloom-paths-XXXXXX";
    dir_ = mkdtemp(tmpl);
    const char* old = std::getenv("ORBILOOM_RESOURCES");
    old_ = old ? old : "";
    setenv("ORBILOOM_RESOURCES", dir_.c_str(), 1);
  }
  void TearDown() override {
    setenv("ORBILOOM_RESOURCES", old_.c_str(), 1);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  void add(const std::string& name) { std::ofstream(dir_ + "/" + name) << "x"; }
  std::string dir_, old_;
};

}  // namespace

// dst is first filled with 'z'. The loop then shows that userPath writes NUL over every byte after
// "save3.xml", from index 9 to the end of the buffer.
TEST(UserPath, FormatsTheNameRelativeToTheWorkingDirectory) {
  char dst[kPathSize];
  std::memset(dst, 'z', sizeof dst);
  userPath(dst, "save%d.xml", 3, 0);
  EXPECT_STREQ(dst, "save3.xml");
  for (int i = 9; i < kPathSize; ++i) ASSERT_EQ(dst[i], 0) << "not NUL-padded at " << i;
}

TEST(UserPath, CutsLongNamesAt511Characters) {
  char dst[kPathSize];
  std::string longName(600, 'a');
  // A 600-character name must come back cut to 511 characters.
  userPath(dst, longName.c_str(), 0, 0);
  EXPECT_EQ(std::strlen(dst), 511u);
}

TEST_F(ResourceFolder, FindsAResourceByItsNameAsAnAbsolutePath) {
  add("controls.obj");
  char dst[kPathSize];
  internalPath(dst, "controls.obj", 0, 0);
  EXPECT_EQ(std::string(dst), dir_ + "/controls.obj");
  EXPECT_EQ(dst[0], '/');
}

TEST_F(ResourceFolder, AMissingResourceIsReportedAndGivesTheEmptyPath) {
  char dst[kPathSize];
  ::testing::internal::CaptureStdout();
  // The name is formatted with 4 first, so both the report and the lookup use "nothing-4.png".
  internalPath(dst, "nothing-%d.png", 4, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "NOT FOUND nothing-4.png\n");
  EXPECT_STREQ(dst, "");
}

TEST_F(ResourceFolder, ANameFromDataIsTakenLiterally) {
  add("odd%d%s.raw");
  char dst[kPathSize];
  // The literal variant must not treat % as a format directive. The file is created under exactly
  // that name.
  internalPathLiteral(dst, "odd%d%s.raw");
  EXPECT_EQ(std::string(dst), dir_ + "/odd%d%s.raw");
}

TEST_F(ResourceFolder, NamesCannotReachOutsideTheFolder) {
  add("inside.txt");
  char dst[kPathSize];
  // Parent-relative, absolute, subfolder and empty names must each give the empty path, even
  // though inside.txt exists. Standard output is captured so any report stays out of the test
  // output.
  for (const char* name : {"../inside.txt", "/etc/passwd", "sub/inside.txt", ""}) {
    ::testing::internal::CaptureStdout();
    internalPathLiteral(dst, name);
    ::testing::internal::GetCapturedStdout();
    EXPECT_STREQ(dst, "") << name;
  }
}

TEST_F(ResourceFolder, APathThatDoesNotFitGivesTheEmptyPath) {
  std::string deep = dir_;
  // Nests 41-character folder names until the folder path reaches 520 characters, so folder plus
  // "/f.png" cannot fit in dst. The folders sit under dir_, so TearDown removes them.
  while (deep.size() < 520) {
    deep += "/dddddddddddddddddddddddddddddddddddddddd";
    mkdir(deep.c_str(), 0755);
  }
  setenv("ORBILOOM_RESOURCES", deep.c_str(), 1);
  std::ofstream(deep + "/f.png") << "x";
  char dst[kPathSize];
  internalPathLiteral(dst, "f.png");
  EXPECT_STREQ(dst, "");
}
