// server_fixture.h: helpers shared by the board server's tests: a scratch folder for board
// files and short ways to write requests.
#pragma once

#include <filesystem>
#include <string>

#include "server/merge.h"

// A fresh empty folder under the system's temporary folder, removed with the object.
class scratch_folder {
 public:
  scratch_folder();
  ~scratch_folder();
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// An upload as the client prints it: the root with "last" (none when last is empty) around
// the text of "board" (none when board is empty).
std::string upload(const std::string& last, const std::string& board);
// The reply to a PUT of body, or "<status>" when the status is not 200.
std::string put(board_store& store, const std::string& body);
// The reply to a GET.
std::string get(board_store& store);
