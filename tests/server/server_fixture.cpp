// server_fixture.cpp: scratch folders and request helpers for the board server's tests.
#include "server_fixture.h"

#include <unistd.h>

scratch_folder::scratch_folder() {
  // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable buffer
  // ending in those six characters; data() hands over the string's own storage.
  std::string pattern = (std::filesystem::temp_directory_path() / "orbiloom-server-XXXXXX");
  path_ = mkdtemp(pattern.data());
}

// remove_all deletes the folder together with every board file a test wrote into it.
scratch_folder::~scratch_folder() { std::filesystem::remove_all(path_); }

std::string upload(const std::string& last, const std::string& board) {
  // For example, upload("3", "") gives `<ob last="3" />` and upload("", "<board />") gives
  // `<ob><board /></ob>`.
  std::string root = last.empty() ? "<ob" : "<ob last=\"" + last + "\"";
  return board.empty() ? root + " />" : root + ">" + board + "</ob>";
}

std::string put_as_sent(board_store& store, const std::string& body) {
  std::string reply;
  // The true argument marks the request as a PUT; get_as_sent passes false with an empty body.
  const int status = answer(store, true, body, reply);
  // A non-200 status, such as 500, comes back as "<500>" so that a test can compare it as one
  // string.
  return status == 200 ? reply : "<" + std::to_string(status) + ">";
}

std::string get_as_sent(board_store& store) {
  std::string reply;
  const int status = answer(store, false, "", reply);
  return status == 200 ? reply : "<" + std::to_string(status) + ">";
}

std::string attribute_value(const std::string& doc, const std::string& name, size_t* at,
                            size_t* length) {
  // The leading space and the `="` keep a longer attribute that ends in name from matching; only
  // the first match counts.
  const size_t found = doc.find(" " + name + "=\"");
  if (found == std::string::npos) {
    if (at) *at = std::string::npos;
    return "";
  }
  // Adding 3 skips the space, the '=' and the opening quote: in `<ob last="12">` with "last",
  // found is 3, from is 10 and size is 2.
  const size_t from = found + name.size() + 3;
  const size_t size = doc.find('"', from) - from;
  if (at) *at = from;
  if (length) *length = size;
  return doc.substr(from, size);
}

namespace {

// doc with its attribute `name`, when that is a decimal number, moved by `by`, unless that
// would take it below 0.
std::string shifted(const std::string& doc, const std::string& name, revision by) {
  size_t at, length;
  const std::string value = attribute_value(doc, name, &at, &length);
  // Only plain digits are shifted, so an empty, signed or non-decimal value passes through as
  // sent.
  if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) return doc;
  const revision moved = std::stoll(value) + by;
  // With origin 1000, a time of "3" would become -997, so it is left as sent.
  if (moved < 0) return doc;
  // The new digits replace the old range, whose length may differ.
  return doc.substr(0, at) + std::to_string(moved) + doc.substr(at + length);
}

}  // namespace

std::string with_origin(const std::string& body, revision origin) {
  return shifted(body, "last", origin);
}

std::string without_origin(const std::string& reply, revision origin) {
  return shifted(reply, "time", -origin);
}

std::string put(board_store& store, const std::string& body) {
  // The origin is read once so that the same value goes onto "last" and comes off "time": with
  // origin 1000, last="2" is sent as 1002 and a time of 1005 is returned as 5.
  const revision origin = store.origin();
  return without_origin(put_as_sent(store, with_origin(body, origin)), origin);
}

std::string get(board_store& store) { return without_origin(get_as_sent(store), store.origin()); }
