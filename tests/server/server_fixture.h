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
// The reply to a PUT of body, or "<status>" when the status is not 200. Cookies go as the
// board counts its revisions, from 0: a decimal "last" has the board's origin added before
// it is sent, and a "time" of the origin or later has it taken off.
std::string put(board_store& store, const std::string& body);
// The reply to a GET, its "time" counted in the same way.
std::string get(board_store& store);
// body with the origin added to its decimal "last", and reply with it taken off its "time"
// when that is the origin or later: what put and get do.
std::string with_origin(const std::string& body, revision origin);
std::string without_origin(const std::string& reply, revision origin);
// The same, with "last" and "time" as they go over the wire.
std::string put_as_sent(board_store& store, const std::string& body);
std::string get_as_sent(board_store& store);
// The text of the first attribute `name` in doc, with the range it takes there; npos when
// there is none.
std::string attribute_value(const std::string& doc, const std::string& name, size_t* at = nullptr,
                            size_t* length = nullptr);
