/*
 * Turns events of a group into tab-separated lines and back, and appends to and reads the file
 * that holds them. location_event or model_event starts an event, and append_history joins a batch
 * of lines into one write. For a journaled change guard_history comes first, since it notes the
 * length an undo cuts back to. Readers use parse_history for text in memory or read_history_events
 * for the file, where HistoryLines hands over one line at a time; both leave the verdict on a line
 * to parse_history_line. The field order of history_line must stay in step with
 * parse_history_line.
 */
#include "store/group_history.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/text_helpers.h"
#include "base/utc_time.h"
#include "platform/process_identity.h"

namespace zarn {
namespace {

// Nine texts, the two counts, the hash field and the outcome; parse_history_line uses the fixed
// indexes 0 to 12, so a new field changes both.
constexpr size_t kHistoryFields = 13;

// Tabs and line feeds inside a text never reach the line raw, so a reader can split at them before
// it unescapes. Bytes from 0x80 up pass unchanged, which keeps names in the store's code page as
// they are.
void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          // Room for the backslash, the x, two digits and the terminating zero.
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02x", u);
          out += hex;
        } else {
          out += c;
        }
    }
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The reverse of append_escaped. On false, *out may hold the part decoded so far.
bool unescape(std::string_view text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    if (++i >= text.size()) return false;
    switch (text[i]) {
      case '\\': *out += '\\'; break;
      case 't': *out += '\t'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 'x': {
        // i stands on the x here: in a text of the four characters \x1f it is 1, and the last
        // digit at 3 is still inside. One character less and the escape is cut short.
        if (i + 2 >= text.size()) return false;
        const int h = hex_digit(text[i + 1]), l = hex_digit(text[i + 2]);
        if (h < 0 || l < 0) return false;
        *out += static_cast<char>(h * 16 + l);
        // Steps over the two digits; the loop's own increment then leaves the last one.
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

bool parse_count(std::string_view text, int64_t* out) {
  // Eighteen nines are below the largest int64_t (about 9.2e18), so the sum below cannot overflow.
  // A sign is refused as well, so a negative count would not read back.
  if (text.empty() || text.size() > 18) return false;
  int64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  *out = n;
  return true;
}

// The pieces in which a history is read.
constexpr size_t kHistoryPiece = 256 * 1024;
// The room of the store's fields that a line names.
constexpr size_t kGroupRoom = 4;
constexpr size_t kUserRoom = 6;
constexpr size_t kNameRoom = 20;
constexpr size_t kKeyDigits = 6;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool has_control_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// The number of `width` digits at `at` of `text`.
int number_at(std::string_view text, size_t at, size_t width) {
  // Checks neither bounds nor digits: is_history_time calls it only after the whole text has
  // matched the shape.
  int n = 0;
  for (size_t i = at; i < at + width; ++i) n = n * 10 + (text[i] - '0');
  return n;
}

int days_in_month(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month indexes the table, so it must already be known to be 1 to 12. The year 2000 is a
  // leap year (divisible by 400), 1900 is not.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Whether the fields of a parsed line have the forms these programs write.
bool has_our_form(const HistoryEvent& e) {
  if (!is_history_time(e.time)) return false;
  if (e.operation.empty() || has_control_byte(e.operation)) return false;
  if (e.group.empty() || e.group.size() > kGroupRoom || has_control_byte(e.group)) return false;
  // The user may be empty, unlike the group: an event of the group itself names none.
  if (e.user.size() > kUserRoom || has_control_byte(e.user)) return false;
  // Only the length counts for a name: its stored bytes may include control bytes, which the
  // escaping carries.
  if (e.name.size() > kNameRoom) return false;
  if (!e.key.empty() && (e.key.size() != kKeyDigits || !std::all_of(e.key.begin(), e.key.end(), is_digit)))
    return false;
  return e.hash == "-" || history_file_hashes(e.hash).has_value();
}

}  // namespace

std::string history_hash_field(const FileHash& model, const std::vector<std::pair<int, FileHash>>& revisions) {
  std::string field = hash_hex(model);
  for (const auto& [number, hash] : revisions) {
    char extension[16];
    // Revision 3 gives ",r03=". A number above 99 would take three digits, and history_file_hashes
    // would refuse the field.
    std::snprintf(extension, sizeof extension, ",r%02d=", number);
    field += extension;
    field += hash_hex(hash);
  }
  return field;
}

// Splits at commas: the first part is taken whole as the model file's hash, each later one must be
// an extension, "=" and a hash. One bad part, such as the empty one after a trailing comma, makes
// the whole field nothing.
std::optional<std::vector<std::pair<std::string, FileHash>>> history_file_hashes(std::string_view field) {
  std::vector<std::pair<std::string, FileHash>> files;
  size_t start = 0;
  for (bool first = true;; first = false) {
    const size_t comma = field.find(',', start);
    const std::string_view part = field.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    std::string extension = "xxx";
    std::string_view hex = part;
    if (!first) {
      const size_t eq = part.find('=');
      // The test of eq comes first because it proves that the part has at least four characters,
      // so the indexes after it are within bounds. A missing "=" gives npos, which fails it too.
      if (eq != 3 || part[0] != 'r' || part[1] < '0' || part[1] > '9' || part[2] < '0' || part[2] > '9') return std::nullopt;
      extension = std::string(part.substr(0, 3));
      hex = part.substr(eq + 1);
    }
    const std::optional<FileHash> hash = hash_of_hex(hex);
    if (!hash) return std::nullopt;
    files.emplace_back(std::move(extension), *hash);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return files;
}

std::string history_time_now() { return utc_time_now(UtcForm::iso); }

HistoryEvent location_event(std::string_view operation, const StoreLocation& where) {
  HistoryEvent e;
  e.operation = std::string(operation);
  e.group = field_without_trailing_blanks(where.group, sizeof where.group);
  e.user = field_without_trailing_blanks(where.user, sizeof where.user);
  return e;
}

HistoryEvent model_event(std::string_view operation, const ModelEntry& model) {
  HistoryEvent e = location_event(operation, model.location);
  e.name = field_without_trailing_blanks(model.name, 20);
  // The key may fill its six bytes without a terminating zero, so the search for one is bounded.
  e.key = std::string(model.key, strnlen(model.key, 6));
  return e;
}

std::string history_line(const HistoryEvent& e) {
  std::string line;
  const std::string_view texts[] = {e.time, e.host, e.account, e.program, e.operation, e.group, e.user, e.name, e.key};
  for (const std::string_view t : texts) {
    append_escaped(line, t);
    line += '\t';
  }
  line += std::to_string(e.revisions) + '\t' + std::to_string(e.bytes) + '\t';
  append_escaped(line, e.hash);
  line += '\t';
  append_escaped(line, e.outcome);
  line += '\n';
  return line;
}

// Works on a local event and moves it out at the end, so *out is untouched when the line is
// refused.
bool parse_history_line(std::string_view line, HistoryEvent* out) {
  std::string_view fields[kHistoryFields];
  size_t count = 0;
  for (size_t start = 0;;) {
    // Tested before the store: a fourteenth field is refused here instead of being written past
    // the array. Twelve tabs make thirteen fields, and empty ones count.
    if (count == kHistoryFields) return false;
    const size_t tab = line.find('\t', start);
    fields[count++] = line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (count != kHistoryFields) return false;
  HistoryEvent e;
  std::string* texts[] = {&e.time, &e.host, &e.account, &e.program, &e.operation, &e.group, &e.user, &e.name, &e.key};
  for (size_t i = 0; i < 9; ++i)
    if (!unescape(fields[i], texts[i])) return false;
  if (!parse_count(fields[9], &e.revisions) || !parse_count(fields[10], &e.bytes)) return false;
  if (!unescape(fields[11], &e.hash) || !unescape(fields[12], &e.outcome)) return false;
  // The forms are tested on the unescaped values, so the limits count real bytes: \x01 is one byte
  // here, not four.
  if (!has_our_form(e)) return false;
  *out = std::move(e);
  return true;
}

bool is_history_time(std::string_view t) {
  static const char kShape[] = "dddd-dd-ddTdd:dd:ddZ";
  if (t.size() != sizeof kShape - 1) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    // A d in the shape stands for a digit; every other character must match exactly.
    if (kShape[i] == 'd' ? !is_digit(t[i]) : t[i] != kShape[i]) return false;
  }
  const int year = number_at(t, 0, 4), month = number_at(t, 5, 2), day = number_at(t, 8, 2);
  // The month's range is tested before days_in_month, which indexes by it.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  // A leap second, written as 60, is refused.
  return number_at(t, 11, 2) < 24 && number_at(t, 14, 2) < 60 && number_at(t, 17, 2) < 60;
}

// Takes the whole text at once, without the length bound or the count of damaged lines that
// read_history_events has.
std::vector<HistoryEvent> parse_history(std::string_view text) {
  std::vector<HistoryEvent> events;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    if (end == std::string_view::npos) break;  // no line feed: incomplete
    HistoryEvent e;
    if (parse_history_line(text.substr(start, end - start), &e)) events.push_back(std::move(e));
    start = end + 1;
  }
  return events;
}

// The values filled in stay in the caller's events. With no events the file is neither opened nor
// made.
HostError append_history(const FolderChanges& changes, std::vector<HistoryEvent>& events, bool settle) {
  if (events.empty()) return HostError::ok;
  // Taken once, so all events of a batch that lack a time share the same one.
  const std::string now = history_time_now();
  ProcessIdentity id;
  bool have_id = false;
  std::string text;
  for (HistoryEvent& e : events) {
    if (e.time.empty()) e.time = now;
    // The host decides for all three: where it is empty, an account or program already set is
    // overwritten. The identity is looked up at most once a call, and not at all when every event
    // has a host.
    if (e.host.empty()) {
      if (!have_id) id = process_identity();
      have_id = true;
      e.host = id.host;
      e.account = id.user;
      e.program = id.program;
    }
    text += history_line(e);
  }
  // Asked before the open, which makes a missing file and so would hide the difference.
  const bool made = !changes.folder().has(kHistoryFileName);
  File file;
  // The open refuses a history with another name (a hard link to a file
  // that may be another user's) and says the file's length.
  FileInfo opened;
  if (const HostError e = changes.open_file(
          kHistoryFileName, kOpenRead | kOpenWrite | kOpenCreate | kOpenAppend | kOpenRegularOnly | kOpenNoWait, &file,
          &opened);
      e != HostError::ok)
    return e;
  // What a crash cut off is left as a line of its own, which readers skip.
  const int64_t length = opened.size;
  // An empty file has no last byte to look at, and needs no line feed before the first line.
  if (length > 0) {
    char last = '\n';
    if (file.read_at(length - 1, &last, 1) != 1) return HostError::io_error;
    if (last != '\n') text.insert(text.begin(), '\n');
  }
  // A short write counts as a failure, but the bytes that did arrive are not taken back here; for
  // a journaled change the guard's undo does that.
  if (file.write(text.data(), text.size()) != static_cast<int64_t>(text.size())) return HostError::io_error;
  if (settle) {
    if (const HostError e = changes.settle(file); e != HostError::ok) return e;
  }
  if (const HostError e = file.close(); e != HostError::ok) return e;
  // A new file's name is synced even when settle is false, which holds back only the sync of its
  // bytes.
  if (made) return changes.sync_names();
  return HostError::ok;
}

void HistoryGuard::undo_into(JournalRecord& record) const {
  if (made) record.made(kHistoryFileName);
  else record.restore_length(kHistoryFileName, length);
}

// To be called before append_history, or the length noted would include the new lines, and before
// GroupJournal::begin, which writes out a copy of the record. On failure neither the record nor
// *out is changed.
HostError guard_history(GroupFolder& folder, JournalRecord& record, HistoryGuard* out) {
  HistoryGuard guard;
  guard.made = !folder.has(kHistoryFileName);
  if (!guard.made) {
    File file;
    if (const HostError e = folder.open_file(kHistoryFileName, kOpenRead | kOpenRegularOnly | kOpenNoWait, &file);
        e != HostError::ok)
      return e;
    const int64_t length = file.length();
    if (length < 0) return HostError::io_error;
    // A record tells a length in 32 bits: a history that large is pruned first.
    if (length > static_cast<int64_t>(kLargestHistory)) return HostError::no_space;
    // The test above makes this narrowing lossless; a length of exactly 4294967295 still passes.
    guard.length = static_cast<uint32_t>(length);
  }
  guard.undo_into(record);
  if (out) *out = guard;
  return HostError::ok;
}

// Keeps a reference only, so the file must outlive this object.
HistoryLines::HistoryLines(File& file) : file_(file), piece_(kHistoryPiece) {}

// Overwrites the piece, so next calls it only once at_ has reached end_. A failed read also sets
// eof_, and either flag makes later calls return false without reading.
bool HistoryLines::fill() {
  if (eof_ || failed_) return false;
  const int64_t n = file_.read_at(read_, piece_.data(), piece_.size());
  if (n < 0) failed_ = true;
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  read_ += n;
  at_ = 0;
  end_ = static_cast<size_t>(n);
  return true;
}

bool HistoryLines::next(HistoryLine* out) {
  *out = HistoryLine{};
  // The text handed out by the call before is a view of this buffer and ends here.
  line_.clear();
  for (;;) {
    if (at_ == end_ && !fill()) {
      // The end of the file: what is left is its last line, without a line feed.
      if (failed_ || (out->length == 0 && !out->too_long)) return false;
      if (!out->too_long) out->text = line_;
      return true;
    }
    const char* from = piece_.data() + at_;
    const void* feed = std::memchr(from, '\n', end_ - at_);
    // The bytes up to the line feed, or the rest of the piece when it holds none; the loop then
    // goes on with the next piece, so a line may span several.
    const size_t n = feed ? static_cast<size_t>(static_cast<const char*>(feed) - from) : end_ - at_;
    out->length += static_cast<int64_t>(n);
    // A line of exactly 65536 bytes is still kept. Past that the bytes are dropped, but length
    // goes on counting and the search for the line feed continues, so the next call starts at a
    // true line start.
    if (!out->too_long && line_.size() + n > kLongestHistoryLine) {
      out->too_long = true;
      line_.clear();
    }
    if (!out->too_long) line_.append(from, n);
    at_ += n;
    if (feed) {
      ++at_;
      out->ended = true;
      // Set only once the line is complete, since an append may move the buffer the view points
      // into.
      if (!out->too_long) out->text = line_;
      return true;
    }
  }
}

std::string history_damage_text(const HistoryTally& tally) {
  if (tally.damaged == 0) return std::string();
  return std::to_string(tally.damaged) + (tally.damaged == 1 ? " damaged line of " : " damaged lines of ") +
         kHistoryFileName + " skipped (not of the form these programs write, or longer than " +
         std::to_string(kLongestHistoryLine / 1024) + " KiB)";
}

// Events are told while the file is being read, so some may have reached the callback before a
// read fails and io_error is returned.
HostError read_history_events(GroupFolder& folder, const std::function<void(const HistoryEvent&)>& each,
                              HistoryTally* tally) {
  *tally = HistoryTally{};
  File file;
  const HostError e = folder.open_file(kHistoryFileName, kOpenRead | kOpenRegularOnly | kOpenNoWait, &file);
  if (e == HostError::not_found) return HostError::ok;
  if (e != HostError::ok) return e;
  HistoryLines lines(file);
  HistoryLine line;
  while (lines.next(&line)) {
    HistoryEvent event;
    // A last line without its line feed that is also too long falls through to damaged. An empty
    // line that has one is damaged too, as it holds one field, not thirteen.
    if (!line.ended && !line.too_long) {
      tally->incomplete = true;  // a crash's cut-off line
    } else if (!line.too_long && parse_history_line(line.text, &event)) {
      ++tally->events;
      each(event);
    } else {
      ++tally->damaged;
    }
  }
  // next returns false both at the end and on a failed read; only failed() tells them apart.
  return lines.failed() ? HostError::io_error : HostError::ok;
}

}  // namespace zarn
