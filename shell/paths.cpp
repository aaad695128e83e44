// paths.cpp: names of working-directory files and paths of resource files (main thread).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/shell.h"

namespace {

// Stores text in a path buffer, NUL-padded; text that does not fit gives "".
void store_path(char* dst, const std::string& text) {
  std::memset(dst, 0, kPathSize);
  if (text.size() < static_cast<size_t>(kPathSize)) std::memcpy(dst, text.data(), text.size());
}

bool is_ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string folder_of_executable() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  exe[n] = 0;
  std::string path(exe);
  return path.substr(0, path.rfind('/'));
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string absolute(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

std::string find_resource_folder() {
  if (const char* env = std::getenv("ORBILOOM_RESOURCES"); env && *env) return absolute(env);
  std::string beside = folder_of_executable() + "/resources";
  if (is_directory(beside)) return absolute(beside);
  return ORBILOOM_DATA_DIR;
}

}  // namespace

std::string resource_folder() { return find_resource_folder(); }

void userPath(char* dst, const char* format, int a, int b) {
  char name[kPathSize];
  std::snprintf(name, sizeof name, format, a, b);
  store_path(dst, name);
}

void internalPathLiteral(char* dst, const char* name) {
  std::string path;
  struct stat st;
  // Resources are looked up by plain name: no subfolders, so no way out of the folder.
  if (*name && !std::strchr(name, '/')) {
    std::string candidate = resource_folder() + "/" + name;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) path = candidate;
  }
  if (path.empty()) std::printf("NOT FOUND %s\n", name);
  store_path(dst, is_ascii(path) ? path : "");
}

void internalPath(char* dst, const char* format, int a, int b) {
  char name[kPathSize];
  std::snprintf(name, sizeof name, format, a, b);
  internalPathLiteral(dst, name);
}
