// files.h: whole files read and written by the tests, byte for byte.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

// The bytes of the file at path; "" when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces the file at path by bytes.
inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}
