#include "report/output.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "charset/code_page.h"
#include "platform/testing/faulty_host.h"
#include "platform/testing/host_doubles.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"

namespace zarn {
namespace {

using testing::TempDir;

// Screen output is captured; the message file lives in a fresh folder.
class OutputTest : public ::testing::Test {
 protected:
  OutputTest() : faulty_(host()), scoped_(&faulty_) { faulty_.capture_console(true); }

  // The output of the run under test; a run ends (its message file flushed
  // and closed) with end_run, and the next use starts another.
  Output& out() {
    if (!out_) out_.emplace();
    return *out_;
  }
  void end_run() { out_.reset(); }

  std::string screen() const { return faulty_.console_out(); }
  std::string file_path(const char* name) const { return dir_.path() + "/" + name; }
  // The file's bytes once the message file is closed.
  std::string file_text(const char* name) {
    end_run();
    const std::vector<uint8_t> bytes = testing::read_host_file(file_path(name));
    return std::string(bytes.begin(), bytes.end());
  }

  FaultyHost faulty_;
  ScopedHost scoped_;
  TempDir dir_;
  std::optional<Output> out_;  // ends before the host it wrote through
};

TEST_F(OutputTest, ScreenLinesAreCutAboveOneHundredCharacters) {
  const std::string hundred(100, 'h');
  const std::string long_text(150, 'l');
  out().put_message("FIRST", 1);
  out().put_message("SAME LINE", 0);
  out().put_message(" GOES ON", 1);
  out().put_message(hundred.c_str(), 1);
  out().put_message(long_text.c_str(), 1);
  out().put_message("", 1);
  EXPECT_EQ(screen(), "FIRST\nSAME LINE GOES ON\n" + hundred + "\n" + std::string(99, 'l') + "\n\n");
}

TEST_F(OutputTest, FileModeWritesCrLfLinesAndNothingOnTheScreen) {
  ASSERT_TRUE(out().open_message_file(file_path("run.msg").c_str(), OUTPUT_FILE));
  EXPECT_EQ(out().mode(), OUTPUT_FILE);
  out().put_message("ONE", 1);
  out().put_message("TWO", 0);
  out().put_message(" AND A HALF", 1);
  out().put_message("ENDS WITH A LINE END\n", 1);
  EXPECT_EQ(screen(), "");
  EXPECT_EQ(file_text("run.msg"), "ONE\r\nTWO AND A HALF\r\nENDS WITH A LINE END\r\n\r\n");
}

TEST_F(OutputTest, BothModeWritesScreenAndFile) {
  ASSERT_TRUE(out().open_message_file(file_path("both.msg").c_str(), OUTPUT_BOTH));
  out().put_message("LINE", 1);
  EXPECT_EQ(screen(), "LINE\n");
  EXPECT_EQ(file_text("both.msg"), "LINE\r\n");
}

TEST_F(OutputTest, AnExistingWritableFileIsMadeAfresh) {
  testing::write_host_file(file_path("old.msg"), std::string("A LONGER LINE OF AN EARLIER RUN\r\n"));
  ASSERT_TRUE(out().open_message_file(file_path("old.msg").c_str(), OUTPUT_FILE));
  out().put_message("NEW", 1);
  EXPECT_EQ(file_text("old.msg"), "NEW\r\n");
}

TEST_F(OutputTest, TheNameIsLowered) {
  ASSERT_TRUE(out().open_message_file(file_path("RUN.MSG").c_str(), OUTPUT_FILE));
  out().put_message("X", 1);
  end_run();
  EXPECT_EQ(testing::list_host_dir(dir_.path()), std::vector<std::string>{"run.msg"});
}

TEST_F(OutputTest, AReadOnlyFileIsKeptAndTheOutputFallsBackToTheScreen) {
  testing::write_host_file(file_path("keep.msg"), std::string("KEEP\r\n"));
  testing::set_host_file_mode(file_path("keep.msg"), 0444);
  EXPECT_FALSE(out().open_message_file(file_path("keep.msg").c_str(), OUTPUT_FILE));
  EXPECT_EQ(out().mode(), OUTPUT_SCREEN);
  out().put_message("ERROR", 1);
  EXPECT_EQ(screen(), "ERROR\n");
  EXPECT_EQ(file_text("keep.msg"), "KEEP\r\n");
}

TEST_F(OutputTest, NamesThatCannotBeOpenedFail) {
  const std::string folder = dir_.path();
  const std::string missing_folder = file_path("no/such/folder/x.msg");
  for (const std::string& name : {std::string(), folder, missing_folder}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(out().open_message_file(name.c_str(), OUTPUT_BOTH));
    EXPECT_EQ(out().mode(), OUTPUT_SCREEN);
  }
}

// A symbolic link under the message file's name is never written through:
// one that can be removed goes like a file, one that cannot (or that points
// nowhere) refuses the message file, with the reason on the error stream.
TEST_F(OutputTest, AMessageFileIsNeverWrittenThroughALink) {
  const std::string outside = file_path("private.dat");
  struct Case {
    const char* what;
    bool removable;
    bool dangling;
    bool opens;
  };
  const Case cases[] = {
      {"a link that can be removed", true, false, true},
      {"a link that cannot be removed", false, false, false},
      {"a link to nothing", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_host_file(outside, std::string("not yours"));
    testing::set_host_file_mode(outside, 0600);
    std::filesystem::remove(file_path("run.msg"));
    std::filesystem::remove(file_path("nowhere.dat"));
    std::filesystem::create_symlink(c.dangling ? file_path("nowhere.dat") : outside, file_path("run.msg"));
    NoRemovalHost refusing(faulty_);
    std::optional<ScopedHost> scoped;
    if (!c.removable) scoped.emplace(&refusing);
    const size_t err_before = faulty_.console_err().size();
    EXPECT_EQ(out().open_message_file(file_path("run.msg").c_str(), OUTPUT_FILE), c.opens);
    out().put_message("LINE", 1);
    end_run();
    scoped.reset();
    EXPECT_EQ(testing::read_host_file(outside), (std::vector<uint8_t>{'n', 'o', 't', ' ', 'y', 'o', 'u', 'r', 's'}));
    EXPECT_EQ(testing::host_file_mode(outside), 0600);
    EXPECT_FALSE(testing::host_file_exists(file_path("nowhere.dat")));
    const std::string said = faulty_.console_err().substr(err_before);
    if (c.opens) {
      EXPECT_FALSE(std::filesystem::is_symlink(file_path("run.msg")));
      EXPECT_EQ(file_text("run.msg"), "LINE\r\n");
      EXPECT_EQ(said, "");
    } else {
      std::string name = file_path("run.msg");  // as the run names it: lowered, folders and all
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(said, "message file " + name + " is a symbolic link: not followed\n");
    }
  }
}

TEST_F(OutputTest, ScreenModeOpensNothing) {
  EXPECT_TRUE(out().open_message_file(file_path("none.msg").c_str(), OUTPUT_SCREEN));
  EXPECT_FALSE(testing::host_file_exists(file_path("none.msg")));
}

// A host on which one name stands for a device: what the console asks of it
// is kept, and what it writes goes to memory, never to a real device.
class DeviceNameHost : public HostWrapper {
 public:
  DeviceNameHost(Host& target, std::string device) : HostWrapper(target), device_(std::move(device)) {}
  HostError stat(std::string_view path, FileInfo* out) override {
    if (path != device_) return HostWrapper::stat(path, out);
    *out = FileInfo{};  // neither a folder nor a plain file, writable
    return HostError::ok;
  }
  HostError remove(std::string_view path) override {
    if (path == device_) removed_ = true;
    return HostWrapper::remove(path);
  }
  HostError open(std::string_view path, unsigned flags, File* out) override {
    if (path != device_) return HostWrapper::open(path, flags, out);
    flags_ = flags;
    *out = File(std::make_unique<Recorder>(written_));
    return HostError::ok;
  }
  bool removed_ = false;
  unsigned flags_ = 0;
  std::string written_;

 private:
  struct Recorder : FileImpl {
    explicit Recorder(std::string& sink) : sink(sink) {}
    int64_t read(void*, size_t) override { return -1; }
    int64_t write(const void* buffer, size_t count) override {
      sink.append(static_cast<const char*>(buffer), count);
      return static_cast<int64_t>(count);
    }
    int64_t seek(int64_t, Whence) override { return -1; }
    int64_t tell() override { return -1; }
    int64_t length() override { return -1; }
    HostError truncate(int64_t) override { return HostError::invalid; }
    HostError close() override { return HostError::ok; }
    std::string& sink;
  };
  std::string device_;
};

TEST_F(OutputTest, ADeviceIsWrittenAsItIsAndNeverRemoved) {
  DeviceNameHost device(faulty_, "/nodes/lpt1");
  ScopedHost scoped(&device);
  Output run;
  ASSERT_TRUE(run.open_message_file("/NODES/LPT1", OUTPUT_FILE));
  run.put_message("LINE", 1);
  run.flush_message_file();
  EXPECT_FALSE(device.removed_);
  EXPECT_EQ(device.flags_ & (kOpenCreate | kOpenTruncate), 0u);
  EXPECT_NE(device.flags_ & kOpenNoWait, 0u) << "a device must not make the open wait";
  EXPECT_EQ(device.written_, "LINE\r\n");
}

TEST_F(OutputTest, AFailedWriteIsReportedOnceAtTheEndOfTheRun) {
  struct Case {
    const char* what;
    bool short_writes;
    std::string err;
  };
  // The name as the run uses it: lowered, folders and all.
  std::string name = file_path("RUN.MSG");
  for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const Case cases[] = {
      {"every write goes through", false, ""},
      {"the disk is full", true, "message file " + name + " is incomplete: " + std::strerror(ENOSPC) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaultyHost faulty(host());
    faulty.capture_console(true);
    faulty.short_writes_matching(c.short_writes ? "run.msg" : "");
    {
      ScopedHost scoped(&faulty);
      Output run;
      ASSERT_TRUE(run.open_message_file(file_path("RUN.MSG").c_str(), OUTPUT_BOTH));
      run.put_message("ONE", 1);
      run.put_message("TWO", 1);
      run.put_message("LEFT OPEN", 0);
      EXPECT_EQ(faulty.console_err(), "") << "nothing is said before the end";
      run.finish_message_file();
    }
    EXPECT_EQ(faulty.console_out(), "ONE\nTWO\nLEFT OPEN");
    EXPECT_EQ(faulty.console_err(), c.err);
  }
}

ModelEntry sample_entry() {
  return testing::model_entry(
      {.drive = "c", .group = "g1", .user = "usr", .name = "abc             0001", .key = "000123", .access = ACCESS_PW, .p_flag = 1});
}

TEST_F(OutputTest, ModelLineColumns) {
  const ModelEntry e = sample_entry();
  out().put_model_line(e, 1, 4, 0);
  EXPECT_EQ(screen(), "P   PW  C  G1   USR   ");
  EXPECT_EQ(screen().size(), 22u);

  const std::string before = screen();
  out().put_model_line(e, 5, 5, 0);
  out().put_model_line(e, 6, 6, 1);
  EXPECT_EQ(screen().substr(before.size()), " ABC             ,0001 QV000123\n");
}

// The name fields follow the layout the Output was handed, at its making
// or later (DRELLO hands it in once the settings are read).
TEST_F(OutputTest, ModelLineNameFieldsFollowTheOutputsLayout) {
  struct Case {
    DrawingIdLayout layout;
    const char* want;
  };
  const Case cases[] = {
      {DrawingIdLayout{}, " ABC             ,0001"},
      {DrawingIdLayout{{{"PN", 10}, {"FN", 10}}, "PN"}, " ABC       ,      0001"},
      {DrawingIdLayout{{{"A", 4}, {"B", 12}, {"C", 4}}, "A"}, " ABC ,            ,0001"},
  };
  const ModelEntry e = sample_entry();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    {
      Output made_with(c.layout);
      const size_t before = screen().size();
      made_with.put_model_line(e, 5, 5, 0);
      EXPECT_EQ(screen().substr(before), c.want);
    }
    Output handed_later;
    handed_later.set_name_layout(c.layout);
    const size_t before = screen().size();
    handed_later.put_model_line(e, 5, 5, 0);
    EXPECT_EQ(screen().substr(before), c.want);
  }
}

TEST_F(OutputTest, ModelLineFlagsAndAccessLevels) {
  struct Case {
    int16_t p, o, access;
    const char* want;
  };
  const Case cases[] = {
      {0, 1, ACCESS_RW, "  O R/W"},
      {1, 1, ACCESS_RO, "P O RO "},
      {0, 0, 7, "       "},
  };
  for (const Case& c : cases) {
    ModelEntry e = sample_entry();
    e.p_flag = c.p;
    e.o_flag = c.o;
    e.access = c.access;
    const size_t before = screen().size();
    out().put_model_line(e, 1, 1, 0);
    EXPECT_EQ(screen().substr(before), c.want);
  }
}

TEST_F(OutputTest, ModelLineInTheFileEndsWithCrLf) {
  ASSERT_TRUE(out().open_message_file(file_path("lines.msg").c_str(), OUTPUT_FILE));
  ModelEntry e = sample_entry();
  std::strcpy(e.location.group, "GRP1");  // full width
  std::strcpy(e.location.user, "SIXCHR");
  out().put_model_line(e, 1, 5, 1);
  EXPECT_EQ(file_text("lines.msg"), "P   PW  C  GRP1 SIXCHR ABC             ,0001\r\n");
}

// The host's answers on the screen and the locale, as a test sets them.
class TerminalHost : public FaultyHost {
 public:
  using FaultyHost::FaultyHost;
  bool is_terminal(ConsoleStream s) override { return s == ConsoleStream::out && terminal; }
  bool locale_is_utf8() override { return utf8; }
  bool terminal = false;
  bool utf8 = false;
};

class OutputNameTest : public ::testing::Test {
 protected:
  OutputNameTest() : terminal_(host()), scoped_(&terminal_) { terminal_.capture_console(true); }

  TerminalHost terminal_;
  ScopedHost scoped_;
  TempDir dir_;
};

// Name bytes in the working code page; what a terminal shows of them.
TEST_F(OutputNameTest, NamesOnATerminalAreReadableAndCarryNoControlCharacter) {
  struct Case {
    const char* name;
    int code_page;
    bool terminal, utf8;
    const char* screen;
  };
  const Case cases[] = {
      {"BOLT\x8E", 437, true, true, "BOLT\xC3\x84"},            // A with diaeresis
      {"BOLT\x8E", 850, true, true, "BOLT\xC3\x84"},
      {"\x9B\xE1", 437, true, true, "\xC2\xA2\xC3\x9F"},        // cent, sharp s
      {"\x9B\xE1", 850, true, true, "\xC3\xB8\xC3\x9F"},        // o with stroke, sharp s
      {"\xB0\xDB", 437, true, true, "\xE2\x96\x91\xE2\x96\x88"},  // shades of a block
      {"BOLT\x8E", 437, true, false, "BOLT\x8E"},
      {"BOLT\x8E", 437, false, true, "BOLT\x8E"},
      {"A\x1b[2JB", 437, true, true, "A\\x1b[2JB"},
      {"A\x0e\x7f\x01", 437, true, false, "A\\x0e\\x7f\\x01"},
      {"A\x1b\x8E", 437, false, true, "A\x1b\x8E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name) + " code page " + std::to_string(c.code_page));
    terminal_.set_code_page(c.code_page);
    terminal_.terminal = c.terminal;
    terminal_.utf8 = c.utf8;
    Output run;  // a run of its own: the screen is asked once a run
    EXPECT_EQ(screen_name_text(c.name, run.screen_name_form()), c.screen);
  }
}

TEST_F(OutputNameTest, TheModelLineShowsTheNameConvertedAndTheMessageFileKeepsTheBytes) {
  const std::string path = dir_.path() + "/names.msg";
  {
    Output run;
    ASSERT_TRUE(run.open_message_file(path.c_str(), OUTPUT_BOTH));
    terminal_.terminal = true;
    terminal_.utf8 = true;
    ModelEntry e = sample_entry();
    std::memcpy(e.name, "\x8E\x1b              0001", 21);
    std::strcpy(e.location.user, "U\x8E");
    run.put_model_line(e, 4, 6, 1);
    EXPECT_EQ(terminal_.console_out(), " U\xC3\x84     \xC3\x84\\x1b              ,0001 QV000123\n");
  }
  const std::vector<uint8_t> bytes = testing::read_host_file(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), " U\x8E     \x8E\x1b              ,0001 QV000123\r\n");
}

// zarnstore's form on a terminal: each field padded by its shown width, so
// that the columns of a name with an escape are where the others' are, and
// escapes that read back; DRELLO's form, the message file and anything that
// is no terminal keep what they had.
TEST_F(OutputNameTest, TheTypedBackFormKeepsTheColumnsOnATerminalOnly) {
  struct Case {
    const char* form;
    bool typed_back, terminal;
    const char* screen;
  };
  const Case kCases[] = {
      {"typed back", true, true, " U\\x1b  A\\x1b\\\\\\        ,0001 QV000123\n"},
      {"DRELLO's", false, true, " U\\x1b     A\\x1b\\\\            ,0001 QV000123\n"},
      {"no terminal", true, false, " U\x1b     A\x1b\\\\            ,0001 QV000123\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.form);
    const std::string path = dir_.path() + "/columns.msg";
    {
      Output run;
      if (c.typed_back) run.show_names_as_typed_back();
      ASSERT_TRUE(run.open_message_file(path.c_str(), OUTPUT_BOTH));
      terminal_.terminal = c.terminal;
      terminal_.utf8 = true;
      ModelEntry e = sample_entry();
      std::memcpy(e.name, "A\x1b\\\\            0001", 21);  // A ESC and two backslashes
      std::strcpy(e.location.user, "U\x1b");
      const size_t before = terminal_.console_out().size();
      run.put_model_line(e, 4, 6, 1);
      EXPECT_EQ(terminal_.console_out().substr(before), c.screen);
    }
    const std::vector<uint8_t> bytes = testing::read_host_file(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), " U\x1b     A\x1b\\\\            ,0001 QV000123\r\n");
  }
}

// A text read from the store's files (a header field, a name): on a
// terminal as names are shown, its own line ends kept; elsewhere its bytes.
TEST_F(OutputNameTest, StoreTextsReachATerminalEscaped) {
  const std::string path = dir_.path() + "/store.msg";
  {
    Output run;
    run.show_names_as_typed_back();
    ASSERT_TRUE(run.open_message_file(path.c_str(), OUTPUT_BOTH));
    terminal_.terminal = true;
    terminal_.utf8 = true;
    run.put_store_text("QV000003 \x0e\x1b(5B\x8E", 0);
    run.put_store_text(" FOUND\n", 1);
    EXPECT_EQ(terminal_.console_out(), "QV000003 \\x0e\\x1b(5B\xC3\x84 FOUND\n\n");
  }
  const std::vector<uint8_t> bytes = testing::read_host_file(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "QV000003 \x0e\x1b(5B\x8E FOUND\r\n\r\n");
}

}  // namespace
}  // namespace zarn
