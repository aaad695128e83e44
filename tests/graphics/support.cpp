// support.cpp: the test process's private resource folder and the files made in it.
#include "graphics/support.h"

#include <gtest/gtest.h>
#include <lodepng.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "graphics/graphics.h"

namespace {

// A death test's child process runs the test program again: it finds the folder of the
// process that made it in the environment and uses it without owning it.
constexpr const char* kOwnerVariable = "ORBILOOM_TEST_FIXTURES";

struct fixture_dir {
  std::string path;
  bool owned = false;
  fixture_dir() {
    if (const char* inherited = std::getenv(kOwnerVariable)) {
      path = inherited;
      return;
    }
    char tmpl[] = "/tmp/orbiloom-graphics-XXXXXX";
    path = mkdtemp(tmpl);
    owned = true;
    setenv(kOwnerVariable, path.c_str(), 1);
    setenv("ORBILOOM_RESOURCES", path.c_str(), 1);
  }
  ~fixture_dir() {
    if (!owned) return;
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const fixture_dir& dir() {
  static const fixture_dir instance;
  return instance;
}

// Before main: the resource folder is fixed at its first lookup.
const bool kFolderReady = !dir().path.empty();

std::vector<void*>* kept = new std::vector<void*>;  // never freed, on purpose

class keep_images : public ::testing::Environment {
 public:
  void TearDown() override {
    for (auto& entry : texture_slice::reconstruct_registry) kept->push_back(entry.second);
    keep_reachable(atlas_root);
  }
};

::testing::Environment* const kKeepImages = ::testing::AddGlobalTestEnvironment(new keep_images);

}  // namespace

const std::string& fixture_folder() { return dir().path; }

std::string fixture_path(const std::string& name) { return fixture_folder() + "/" + name; }

void write_text_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void write_png(const std::string& path, unsigned w, unsigned h,
               const std::vector<uint32_t>& pixels) {
  std::vector<unsigned char> rgba;
  for (uint32_t p : pixels)
    for (int shift : {24, 16, 8, 0}) rgba.push_back(static_cast<unsigned char>(p >> shift));
  lodepng::encode(path, rgba, w, h);
}

void install_font() {
  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                             fixture_path("DroidSans.ttf"),
                             std::filesystem::copy_options::overwrite_existing);
}

void keep_reachable(const std::unordered_map<std::string, texture_atlas*>& atlases) {
  for (auto& entry : atlases) kept->push_back(entry.second);
}
