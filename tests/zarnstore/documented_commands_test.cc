// The command lines that the manual page's EXAMPLES and the README's
// zarnstore section show, taken from the documents themselves and run in
// their order against a store of their own: a documented command that no
// longer parses, or an example that fails, fails here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drello_store.h"
#include "program_runs.h"
#include "support/temp_drive.h"
#include "support/transfer_builder.h"

namespace zarn::testing {
namespace {

std::string source_text(const std::string& relative) {
  const Bytes bytes = read_host_file(std::string(ZARN_SOURCE_DIR) + "/" + relative);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The words of a shell line as the shell splits them, with '...' and "..."
// quoting; a word beginning with # ends the line. Good enough for the
// documents' lines, which use nothing else.
std::vector<std::string> shell_words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else if (c == '#' && !in_word) {
      break;
    } else if (c == '\'' || c == '"') {
      const size_t close = line.find(c, i + 1);
      word += line.substr(i + 1, close - i - 1);
      in_word = true;
      i = close == std::string::npos ? line.size() : close;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// One documented line: commands joined by "||", each the first command of
// its pipeline (what follows a "|" is another program's).
std::vector<std::vector<std::string>> line_commands(const std::string& line) {
  std::vector<std::vector<std::string>> commands(1);
  bool in_pipe = false;
  for (const std::string& w : shell_words(line)) {
    if (w == "||") {
      commands.emplace_back();
      in_pipe = false;
    } else if (w == "|") {
      in_pipe = true;
    } else if (!in_pipe) {
      commands.back().push_back(w);
    }
  }
  return commands;
}

// The roff of an example line as the page shows it: "\-" is a minus.
std::string roff_text(const std::string& line) {
  std::string text;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
      text += '-';
      ++i;
    } else if (line.compare(i, 2, "\\e") == 0) {
      text += '\\';
      ++i;
    } else {
      text += line[i];
    }
  }
  return text;
}

std::vector<std::string> manual_examples() {
  std::vector<std::string> examples;
  bool in_section = false, in_block = false;
  for (const std::string& line : text_lines(source_text("man/zarnstore.1"))) {
    if (line.rfind(".SH", 0) == 0) in_section = line == ".SH EXAMPLES";
    if (!in_section) continue;
    if (line == ".nf") {
      in_block = true;
    } else if (line == ".fi") {
      in_block = false;
    } else if (in_block) {
      examples.push_back(roff_text(line));
    }
  }
  return examples;
}

std::vector<std::string> readme_commands() {
  const std::string readme = source_text("README.md");
  const size_t start = readme.find("\n## Common tasks with zarnstore\n");
  if (start == std::string::npos) return {};
  const size_t end = readme.find("\n## ", start + 1);
  std::vector<std::string> commands;
  for (const std::string& line : text_lines(readme.substr(start, end - start))) {
    if (line.rfind("    zarnstore ", 0) == 0 || line.rfind("    drello ", 0) == 0) commands.push_back(line.substr(4));
  }
  return commands;
}

class DocumentedCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The documents' files and names: parts.dat in the current folder, and
    // the model part-a,0001 that their delete takes.
    write_host_file(here_.path() + "/parts.dat", read_host_file(std::string(ZARN_SOURCE_DIR) + "/examples/parts.dat"));
    TransferDesc part;
    part.models = {headed_model("PART-A          0001", 9)};
    ASSERT_EQ(import_with_drello(other_.path(), "c:grp1,smith", part).exit_status, 0);
  }

  // A documented command in the current folder of the documents.
  ProgramRun run(const std::vector<std::string>& command) {
    const std::string program = std::string(ZARN_BUILD_DIR) + "/" + command[0];
    std::vector<std::string> args = {"-c", "cd \"$0\" && exec \"$@\"", here_.path(), program};
    args.insert(args.end(), command.begin() + 1, command.end());
    return run_program("/bin/sh", args);
  }

  // Runs a line as the shell would: the commands of "a || b" until one
  // succeeds. Gives the status of the last one run.
  int run_line(const std::string& line) {
    int status = -1;
    for (const std::vector<std::string>& command : line_commands(line)) {
      EXPECT_FALSE(command.empty());
      if (command.empty()) return -1;
      EXPECT_TRUE(command[0] == "zarnstore" || command[0] == "drello") << "not a program of ours: " << command[0];
      ProgramRun r = run(command);
      status = r.exit_status;
      EXPECT_NE(status, 64) << r.err;
      EXPECT_EQ(r.err.find("Try 'zarnstore"), std::string::npos) << r.err;
      if (status == 0) break;
    }
    return status;
  }

  TempDrive drive_;
  TempDir here_;
  TempDir other_;
};

TEST_F(DocumentedCommands, EveryManualExampleRunsAsWritten) {
  const std::vector<std::string> examples = manual_examples();
  ASSERT_FALSE(examples.empty());
  for (const std::string& line : examples) {
    SCOPED_TRACE(line);
    EXPECT_EQ(run_line(line), 0);
  }
}

// The README's lines include a refused settings value, shown with its
// refusal: none of them is a usage error.
TEST_F(DocumentedCommands, EveryReadmeCommandParses) {
  const std::vector<std::string> commands = readme_commands();
  ASSERT_FALSE(commands.empty());
  for (const std::string& line : commands) {
    SCOPED_TRACE(line);
    const int status = run_line(line);
    EXPECT_TRUE(status == 0 || status == 1) << status;
  }
}

}  // namespace
}  // namespace zarn::testing
