// xml_file.cpp: reads an XML file whole under a size bound and parses it once the pre-scan
// finds it safe for TinyXML: its nesting, the attributes of each element, and no read past
// its end (any thread).
#include <fcntl.h>     // open with O_NONBLOCK: opening a FIFO must not wait for a writer
#include <sys/stat.h>  // fstat: only regular files are read
#include <tinyxml.h>
#include <unistd.h>    // read, close

#include <cerrno>
#include <string>

#include "documents/documents.h"

namespace {

// Reads the regular file at path into text; false when it is something else, unreadable or
// more than max_bytes long (also when it grew past that while it was read).
bool read_bounded(const std::string& path, size_t max_bytes, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<unsigned long long>(st.st_size) <= max_bytes;
  if (ok) {
    text->reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
      const ssize_t got = read(fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ok = got == 0;
        break;
      }
      if (static_cast<size_t>(got) > max_bytes - text->size()) {
        ok = false;
        break;
      }
      text->append(buf, static_cast<size_t>(got));
    }
  }
  close(fd);
  return ok;
}

// Line ends as TinyXML's LoadFile leaves them: CR LF and a lone CR become LF, and the text
// ends at its first zero byte.
void normalize_line_ends(std::string* text) {
  size_t out = 0;
  for (size_t in = 0; in < text->size() && (*text)[in] != '\0'; ++in) {
    const char c = (*text)[in];
    if (c == '\r' && in + 1 < text->size() && (*text)[in + 1] == '\n') ++in;
    (*text)[out++] = c == '\r' ? '\n' : c;
  }
  text->resize(out);
}

}  // namespace

bool xml_read_file(const std::string& path, size_t max_bytes, TiXmlDocument* doc) {
  std::string text;
  if (!read_bounded(path, max_bytes, &text)) return false;
  // NOTE: the text parsed is the text checked, line ends and all (a UTF-8 lead byte before a
  // line end takes other bytes after it is normalised); reading the file a second time would
  // let it change in between.
  normalize_line_ends(&text);
  if (!xml_within_limits(text, kXmlMaxDepth)) return false;
  doc->Parse(text.c_str());
  return true;
}
