// server_fixture.cpp: scratch folders and request helpers for the board server's tests.
#include "server_fixture.h"

#include <unistd.h>

scratch_folder::scratch_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orbiloom-server-XXXXXX");
  path_ = mkdtemp(pattern.data());
}

scratch_folder::~scratch_folder() { std::filesystem::remove_all(path_); }

std::string upload(const std::string& last, const std::string& board) {
  std::string root = last.empty() ? "<ob" : "<ob last=\"" + last + "\"";
  return board.empty() ? root + " />" : root + ">" + board + "</ob>";
}

std::string put(board_store& store, const std::string& body) {
  std::string reply;
  const int status = answer(store, true, body, reply);
  return status == 200 ? reply : "<" + std::to_string(status) + ">";
}

std::string get(board_store& store) {
  std::string reply;
  const int status = answer(store, false, "", reply);
  return status == 200 ? reply : "<" + std::to_string(status) + ">";
}
