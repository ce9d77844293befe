// Reading a group's history as data: lines in pieces with a bounded length,
// each field checked for the form these programs write, and what is no
// event skipped and counted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/host_doubles.h"
#include "store/group_folder.h"
#include "store/group_history.h"
#include "store/store_target.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

using testing::Bytes;

// Several refused times in the tests are this valid one with bytes appended, so only the tail can
// be the cause.
const std::string kTime = "2026-12-25T08:00:00Z";
const std::string kHash = "0123456789abcdef0123456789abcdef";

// The 13 fields of a line of ours, to be changed one at a time.
std::vector<std::string> good_fields() {
  // The order matters, because the cases below pick a field by its index from 0: 0 the time, 4 the
  // operation, 5 the group, 6 the user, 7 the name, 8 the key, 9 and 10 the numbers, 11 the
  // hashes, 12 the outcome.
  return {kTime, "host1", "alice", "drello", "import", "GRP1", "SMITH", "BOLT", "000001", "1", "2100",
          kHash + ",r01=" + kHash, "done"};
}

std::string joined(const std::vector<std::string>& fields) {
  std::string line;
  // A tab goes before each field but the first, so 13 fields give 12 tabs. No line feed is added;
  // a caller that writes a file must append it.
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "\t" : "") + fields[i];
  return line;
}

// The unchanged line must parse first, or the refusals below would prove nothing about the one
// field each case changes.
TEST(HistoryLine, OnlyFieldsOfOurFormMakeAnEvent) {
  HistoryEvent e;
  ASSERT_TRUE(parse_history_line(joined(good_fields()), &e));
  EXPECT_EQ(e.key, "000001");
  struct Case {
    const char* what;
    size_t field;
    std::string value;
    bool event;
  };
  // A doubled backslash puts the escape's text into the field, four characters such as \x1b, while
  // a single one puts in the raw byte. The escaped text is accepted in field 1 but refused in the
  // time, key, hash and user.
  const std::vector<Case> cases = {
      {"a control byte in a text is escaped, and stays a text", 1, "h\\x1bost", true},
      {"an empty name and key: an event of a user", 7, "", true},
      {"a delete's hash", 11, "-", true},
      {"an escape sequence in the time", 0, kTime + "\\x1b[2K", false},
      {"a raw escape byte in the time", 0, kTime + "\x1b[2K", false},
      {"a byte 0xFF in the time", 0, kTime + "\xff", false},
      {"a time of another form", 0, "2026-12-25 08:00:00", false},
      {"a time without its zone", 0, "2026-12-25T08:00:00", false},
      {"a month that is none", 0, "2026-13-01T00:00:00Z", false},
      {"a day the month has not", 0, "2026-04-31T00:00:00Z", false},
      {"an hour that is none", 0, "2026-12-25T24:00:00Z", false},
      {"an empty time", 0, "", false},
      {"a key of letters", 8, "00000A", false},
      {"a key of five digits", 8, "00001", false},
      {"a key with an escape", 8, "0\\x1b[2K", false},
      {"a count that is no number", 9, "1e3", false},
      {"a negative count", 10, "-5", false},
      {"a hash of another form", 11, "deadbeef", false},
      {"a hash with an escape", 11, kHash + "\\x1b", false},
      {"an empty operation", 4, "", false},
      {"a group too long", 5, "GROUP", false},
      {"an empty group", 5, "", false},
      {"a user too long", 6, "SMITHERS", false},
      {"a control byte in the user", 6, "SM\\x07TH", false},
      {"a name over 20 bytes", 7, std::string(21, 'N'), false},
      {"an escape that is no escape", 12, "done\\q", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps one case's bad value out of the next.
    std::vector<std::string> fields = good_fields();
    fields[c.field] = c.value;
    EXPECT_EQ(parse_history_line(joined(fields), &e), c.event);
  }
  std::vector<std::string> fields = good_fields();
  EXPECT_FALSE(parse_history_line(joined({fields.begin(), fields.end() - 1}), &e));  // 12 fields
  // The 12-field check above joined a shortened copy, so fields still holds all 13 and this makes
  // 14.
  fields.push_back("more");
  EXPECT_FALSE(parse_history_line(joined(fields), &e));  // 14 fields
}

// The time of an event is the host's time of day: a test sets it.
TEST(HistoryLine, AnEventsTimeIsTheHostsTimeOfDay) {
  // 2031-02-03T04:05:06Z
  SetClockHost clock(host(), std::chrono::sys_days{std::chrono::year{2031} / 2 / 3} + std::chrono::hours{4} +
                                 std::chrono::minutes{5} + std::chrono::seconds{6});
  // Declared after the clock it points to, so it is destroyed before it.
  ScopedHost on(&clock);
  EXPECT_EQ(history_time_now(), "2031-02-03T04:05:06Z");
}

TEST(HistoryLine, TimesAreValidUtcTimes) {
  // 2024 is a leap year by 4 and 2000 by 400, so both have a 29 February. The first second of 1970
  // is the earliest time tried that passes.
  for (const char* t : {"2024-02-29T23:59:59Z", "2000-02-29T00:00:00Z", "1970-01-01T00:00:00Z", "2026-12-31T12:30:00Z"})
    EXPECT_TRUE(is_history_time(t)) << t;
  // 2100 divides by 100 but not by 400, so it has no 29 February. One second before 1970 is
  // refused, as are second 60, a one-digit month, a trailing blank and a sign in place of a digit.
  for (const char* t : {"2023-02-29T00:00:00Z", "2100-02-29T00:00:00Z", "1969-12-31T23:59:59Z", "2026-00-10T00:00:00Z",
                        "2026-01-00T00:00:00Z", "2026-01-01T00:60:00Z", "2026-01-01T00:00:60Z", "2026-1-01T00:00:00Z",
                        "2026-01-01T00:00:00Z ", "+026-01-01T00:00:00Z"})
    EXPECT_FALSE(is_history_time(t)) << t;
}

class HistoryLinesTest : public ::testing::Test {
 protected:
  HistoryLinesTest() {
    tree_.make_group("GRP1");
    tree_.put_control("GRP1", testing::control_file_with_users({"SMITH"}));
  }
  void put_history(const std::string& text) const {
    // The bytes are taken by range, not as a C string, so zero bytes and a missing last line feed
    // reach the file as given.
    testing::write_host_file(tree_.group_dir("GRP1") + "/" + kHistoryFileName, Bytes(text.begin(), text.end()));
  }
  // Every line of the history as HistoryLines reads it.
  std::vector<HistoryLine> lines_read(std::vector<std::string>* texts) {
    GroupFolder folder;
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_EQ(folder.open(resolve_group("C", "GRP1")), Status::ok);
    File file;
    EXPECT_EQ(folder.open_file(kHistoryFileName, kOpenRead, &file), HostError::ok);
    HistoryLines lines(file);
    std::vector<HistoryLine> read;
    HistoryLine line;
    while (lines.next(&line)) {
      // Texts and lines are stored at the same index. The tests compare these strings, not the
      // text of a HistoryLine kept after the reader has moved on.
      texts->emplace_back(line.text);
      read.push_back(line);
    }
    // The loop ends on any false from next, so this check tells the end of the file from a failed
    // read.
    EXPECT_FALSE(lines.failed());
    return read;
  }
  // Must stay above tree_, which is built from it: members are initialised in the order they are
  // declared.
  testing::TempDrive drive_{'C'};
  testing::StoreTree tree_{drive_};
};

TEST_F(HistoryLinesTest, LinesAcrossPiecesAndOverTheBound) {
  // The first line ends just past the reader's first piece; the second is
  // as long as a line may be, the third one byte longer; the last has no
  // line feed.
  const std::string across(256 * 1024 + 10, 'a');
  const std::string longest(kLongestHistoryLine, 'b');
  const std::string over(kLongestHistoryLine + 1, 'c');
  // Six lines come of this: the two line feeds in a row make the empty fifth one, and "cut" is the
  // sixth. The bound does not count the line feed, so the second line just fits.
  put_history(across + "\n" + longest + "\n" + over + "\nshort\n\ncut");
  std::vector<std::string> texts;
  const std::vector<HistoryLine> read = lines_read(&texts);
  ASSERT_EQ(read.size(), 6u);
  EXPECT_EQ(read[0].too_long, true);  // longer than the bound too
  EXPECT_EQ(read[0].length, static_cast<int64_t>(across.size()));
  EXPECT_EQ(texts[1], longest);
  EXPECT_FALSE(read[1].too_long);
  EXPECT_TRUE(read[2].too_long);
  EXPECT_EQ(texts[2], "");
  // An over-long line gives no text, yet its length is still the full count of its bytes, here the
  // bound plus one.
  EXPECT_EQ(read[2].length, static_cast<int64_t>(over.size()));
  EXPECT_EQ(texts[3], "short");
  EXPECT_EQ(texts[4], "");
  EXPECT_TRUE(read[4].ended);
  EXPECT_EQ(texts[5], "cut");
  EXPECT_FALSE(read[5].ended);
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(read[i].ended) << i;
}

TEST_F(HistoryLinesTest, EventsAreToldAndTheRestCounted) {
  const std::string event = joined(good_fields()) + "\n";
  struct Case {
    const char* what;
    std::string text;
    int64_t events;
    int64_t damaged;
    bool incomplete;
  };
  // A short last line without its line feed sets incomplete and is not counted as damaged. Once it
  // is over the bound it counts as damaged instead, and incomplete stays false. An empty line is
  // damaged too.
  const std::vector<Case> cases = {
      {"events only", event + event, 2, 0, false},
      {"a crash's cut-off last line", event + event.substr(0, 40), 1, 0, true},
      {"a damaged line between events", event + "not\tours\n" + event, 2, 1, false},
      {"an over-long line, then an event", std::string(kLongestHistoryLine + 5, 'x') + "\n" + event, 1, 1, false},
      {"an over-long last line without its line feed", event + std::string(kLongestHistoryLine + 5, '\0'), 1, 1,
       false},
      {"an empty line", event + "\n", 1, 1, false},
      {"nothing", "", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put_history(c.text);
    GroupFolder folder;
    ASSERT_EQ(folder.open(resolve_group("C", "GRP1")), Status::ok);
    // Counts only events whose key came through as 000001, so the match with the tally also shows
    // that the callback got parsed fields.
    int64_t told = 0;
    HistoryTally tally;
    ASSERT_EQ(read_history_events(folder, [&](const HistoryEvent& e) { told += e.key == "000001"; }, &tally),
              HostError::ok);
    EXPECT_EQ(told, c.events);
    EXPECT_EQ(tally.events, c.events);
    EXPECT_EQ(tally.damaged, c.damaged);
    EXPECT_EQ(tally.incomplete, c.incomplete);
    // The text speaks of damaged lines alone: for the cut-off last line, with damaged 0 and
    // incomplete true, it must be empty.
    EXPECT_EQ(history_damage_text(tally).empty(), c.damaged == 0);
  }
}

}  // namespace
}  // namespace zarn
