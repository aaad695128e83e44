// slots.cpp: the eight save slots, files "save<n>.xml" of the working directory (main thread).
#include <fcntl.h>     // open with O_EXCL for the temporary file
#include <tinyxml.h>
#include <unistd.h>    // fsync, unlink

#include <cerrno>
#include <cstdio>
#include <string>

#include "board/board.h"
#include "documents/documents.h"
#include "shell/shell.h"

namespace {

std::string slot_path(int n) {
  char path[kPathSize];
  userPath(path, "save%d.xml", n, 0);
  return path;
}

// Flushes fp's data to the disk; false when any write failed.
bool finish_file(FILE* fp) {
  bool ok = std::fflush(fp) == 0 && !std::ferror(fp);
  // Some file systems cannot sync; a failed sync there is not a failed write.
  if (ok && fsync(fileno(fp)) != 0 && errno != EINVAL && errno != ENOTSUP) ok = false;
  return std::fclose(fp) == 0 && ok;
}

// Writes doc to a new file at path exactly as TinyXML's SaveFile would print it; false also
// when it came out longer than the slot reader reads.
bool write_new_file(const TiXmlDocument& doc, const std::string& path) {
  unlink(path.c_str());  // a leftover of an interrupted save
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return false;
  FILE* fp = fdopen(fd, "w");
  if (!fp) {
    close(fd);
    return false;
  }
  const bool printed = doc.SaveFile(fp) &&
                       static_cast<unsigned long>(std::ftell(fp)) <= kSlotMaxBytes;
  return finish_file(fp) && printed;
}

}  // namespace

bool save_board_file(const std::string& path) {
  TiXmlDocument doc(path);
  putDocument(doc, 0, false);
  // NOTE: the new board goes to a file beside the slot and replaces it only once it is
  // complete on disk, so a failed or interrupted save leaves the old slot as it was. The
  // temporary name must not end in ".xml": every such file is read as a palette.
  const std::string temp = path + ".tmp";
  if (!write_new_file(doc, temp) || std::rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

bool load_board_file(const std::string& path) {
  TiXmlDocument doc;
  if (!xml_read_file(path, kSlotMaxBytes, &doc) || doc.Error()) return false;
  destroy_all_chips();
  loadDocument(doc, 0, false);
  return true;
}

bool save_slot(int n) { return save_board_file(slot_path(n)); }

bool load_slot(int n) { return load_board_file(slot_path(n)); }
