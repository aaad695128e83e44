// documents.h: board documents (save slots and the server exchange) and the online sync.
// Main thread only.
#pragma once

#include <chipmunk/chipmunk.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

class TiXmlDocument;
class TiXmlElement;
class TiXmlNode;
class netxml_job;

// --- Board document ---

extern std::string updateCookie;       // the last reply's "time", sent back as "last"
// Ids of chips deleted while online and not yet sent (a set: the value is always null).
// destroy_chips adds to it, putDocument sends and clears it.
extern std::unordered_map<int, cpBody*> deadchips;
extern bool metro_dirty;               // the tempo changed here since it was last uploaded

// Appends the board to doc: every chip stamped at or after gen; with sync an upload (cookie,
// tempo only when metro_dirty, deleted ids). True when it wrote a tempo, a chip or a deletion.
// With most_bytes the document printed compactly stays within that many bytes (it always
// holds one change, when there is one): the deleted ids that do not fit stay in deadchips, and
// the chips that do not fit get a fresh stamp, so they go with an upload built after this one.
bool putDocument(TiXmlDocument& doc, unsigned gen, bool sync, size_t most_bytes = SIZE_MAX);
// The most bytes one upload's body takes. The board server refuses bodies over 4 MiB, and
// must have each request whole within 30 s: a part this size crosses a link of 40 KB/s in
// time, and a board of kMaxChips chips with 200-byte sample names goes up in six parts.
constexpr size_t kUploadPartBytes = size_t{1} << 20;
// Applies doc to the board; chips stamped at or after gen keep their local state. With sync
// it takes the cookie and keeps a waiting local tempo. False only when there is no `ob` root.
bool loadDocument(TiXmlDocument& doc, unsigned gen, bool sync);
// False when TinyXML would nest the elements of text deeper than depth_limit, when one of its
// elements carries more than kXmlMaxAttributes attributes, or when TinyXML would read past its
// end. Check untrusted text with it before parsing: TinyXML's parser, and its destructor,
// recurse once per level, and each attribute costs as many as came before it in its element.
bool xml_within_limits(const std::string& text, int depth_limit);
// The attributes one element may carry: a chip carries five.
constexpr int kXmlMaxAttributes = 64;
// The nesting allowed in every document the program parses: TinyXML takes about 220 bytes of
// stack per level, so this many fit in under 1 MB of any thread's stack, while the program's
// own documents nest four levels deep whatever their size.
constexpr int kXmlMaxDepth = 4096;
// Numbers in documents' attributes, read alike by the program and the board server. Each is
// false, with out untouched, when the attribute is absent or does not begin with a number.
// A decimal integer as sscanf's "%ld" reads it; beyond long's range it reads as LONG_MIN or
// LONG_MAX.
bool xml_long(const TiXmlElement* e, const char* name, long* out);
// The same, false also beyond int's range.
bool xml_int(const TiXmlElement* e, const char* name, int* out);
// A double as "%lf" reads it; infinities and NaN count as no number.
bool xml_finite(const TiXmlElement* e, const char* name, double* out);
// A finite double within +-kMaxCoordinate: a position a board can hold.
bool xml_coordinate(const TiXmlElement* e, const char* name, double* out);
// The most chips a shared board holds: the board server stores no more, and the program
// never lets a reply grow its board past it (nor reads a reply's "set" or "del" further).
constexpr int kMaxChips = 20000;
// The longest sample name a document or a palette may carry, in bytes: a longer name skips
// its chip or its palette entry (the board server skips it too).
constexpr size_t kMaxSampleBytes = 255;
// NOTE: no board view reaches beyond a few units from the centre; a coordinate far larger
// than this would overflow the board's spatial index.
constexpr double kMaxCoordinate = 1.0e6;
// The first child of parent named `name`, or none when it is missing or not an element.
TiXmlElement* xml_child(TiXmlNode* parent, const char* name);
// The compact form of doc, as the board exchange sends it: no declaration, no white space
// between elements.
std::string xml_compact(const TiXmlDocument& doc);
// Parses the regular file at path into doc, as TinyXML's LoadFile would, when it holds at most
// max_bytes and nests within kXmlMaxDepth. False, with doc untouched, when the file is
// missing, not a regular file, unreadable, larger or deeper. A file that is no XML gives true:
// doc->Error() tells, and doc holds what TinyXML parsed before the error. Any thread.
bool xml_read_file(const std::string& path, size_t max_bytes, TiXmlDocument* doc);

// --- Save slots ---

// The largest slot file read, and written: a chip takes about 90 bytes, and at most about
// 1,650 with the longest sample name escaped in full, so a shared board of kMaxChips chips
// fits whatever its names, and about 350,000 ordinary chips do.
constexpr size_t kSlotMaxBytes = size_t{32} << 20;

// Writes the whole board to slot n ("save<n>.xml"); the old slot survives a failed write.
// False when the file could not be written, or would be longer than kSlotMaxBytes (then the
// slot reader could never load it).
bool save_slot(int n);
// Replaces the board by slot n; a slot that cannot be read or parsed leaves the board as it
// was and gives false.
bool load_slot(int n);
// The same for a board file named by path (the menu's slot buttons).
bool save_board_file(const std::string& path);
bool load_board_file(const std::string& path);

// --- Online sync ---

// Set by going online, cleared by leaving online mode. While set, deletions are recorded, the
// slot keys and the load button are refused, and a handled reply schedules the next exchange.
extern bool xml_updating;
extern netxml_job* current_xml_update;  // the exchange in flight, owned here until handled
extern int next_xml_update_at;         // `ticks` at which the next exchange starts; 0: none
extern bool next_xml_update_fresh;     // the next exchange is the first: a GET sending nothing
extern double xml_update_every;        // the next exchange is due 80 x this frames after a reply
extern std::string xml_update_url_base;  // the server's base URL (server screen, "Join")
extern std::string xml_update_url;     // the base + "?p=1.0.1-m", set when going online

// Starts a game after the main menu: closes the screen and shows the board; online, the
// board is cleared (no deletion recorded, no tempo change pending) and the first exchange
// starts at the next board update: its reply builds the board.
void start_game(bool online);
// The two sync steps of every board update, in this order: applies the reply of a finished
// exchange (or marks its changes to go out again; or, when its "time" is older than the
// "last" sent, takes from it only the chips the board lacks and marks every chip and the
// tempo to go up again) and schedules the next one, 80 frames on, or the next frame while an
// upload in parts goes on or when the reply is the first of a run showing a lost history;
// then starts the exchange that is due. Nothing happens offline.
void sync_collect_reply();
void sync_start_exchange();
// Leaves online mode (the main-menu button): no exchange scheduled; one still queued is
// withdrawn and its changes go in the final upload, one in flight is left to finish and be
// freed unread; then the final upload of what is unsent, and offline.
void go_offline();
void document_clear_out();             // queues a final upload of what is unsent, if anything
void AboutToQuit();                    // at quit: the final upload, then waits for the exchanges
