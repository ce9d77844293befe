/*
 * Turns the callbacks of an import into output and counts. duplicate and written both end in
 * report, which counts the model, puts it into the chosen form and brings the progress line up to
 * date. Plain lines and table rows go out at once, while JSON objects are gathered until finish
 * writes the document. started has to come before the first model, since it sets the start time
 * and the number selected, and finish comes last. Stops, journal refusals and a lost lock are only
 * stored, for the command to read afterwards.
 */
#include "zarnstore/import_reporter.h"

#include "report/import_report.h"

#include <cstdio>
#include <cstring>

#include "charset/code_page.h"
#include "charset/utf8.h"
#include "platform/host.h"
#include "store/store_access.h"

namespace zarn {

namespace {

// A model name as a person reads it (see model_name_text): in UTF-8 when
// `utf8`, else in the working code page; escaped as the listings escape
// names (\x1b), so that it can be typed back.
std::string readable_model_name(const DrawingIdLayout& layout, const ModelEntry& model, bool utf8) {
  const std::string text = model_name_text(layout, model);
  return shown_name(text, working_code_page, utf8);
}

// The same in UTF-8 with control bytes as they are, for the forms that
// escape them themselves.
std::string utf8_model_name(const DrawingIdLayout& layout, const ModelEntry& model) {
  return convert_to_utf8(model_name_text(layout, model), working_code_page);
}

// Gives the general reason by result, used when the outcome carries no cause of its own. A null
// outcome means that the model's header could not be read; stored is no failure and gives an empty
// text.
const char* failure_reason(const WriteOutcome* outcome) {
  if (outcome == nullptr) return "its header cannot be read from the transfer file";
  switch (outcome->result) {
    case WriteResult::protected_model: return "the user's model of this name is password protected or read-only";
    case WriteResult::index_failed: return "the user index cannot be updated";
    case WriteResult::cannot_create: return "the model file cannot be created (a file of its name is there)";
    case WriteResult::write_failed: return "its files could not be written whole";
    case WriteResult::stored: break;
  }
  return "";
}

// Units step by 1024 and are chosen before rounding: 1023 gives "1023 B", 1536 gives "1.5 KiB",
// and 1048575, one byte short of a MiB, gives "1024.0 KiB".
std::string byte_text(uint64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024ull * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
  } else if (bytes < 1024ull * 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024));
  } else {
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1024.0 * 1024 * 1024));
  }
  return text;
}

// Rounds to whole seconds before choosing the form, so 3599.6 becomes 3600 and reads "1:00:00",
// not "60:00"; 75.2 reads "1:15". The half added rounds correctly only for times that are not
// negative.
std::string duration_text(double seconds) {
  const long s = static_cast<long>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  }
  return text;
}

// The words stand in the order of the enumerators of Result, and the index is not checked, so a
// new result needs its word at the same place. It takes an int because Result is private to the
// class and cannot be named here.
const char* result_word(int result) {
  static const char* const words[] = {"written", "replaced", "skipped", "failed"};
  return words[result];
}

// At most ten redraws a second.
constexpr auto kRedrawPause = std::chrono::milliseconds(100);
// Back to the line's start, the text, the rest of the line erased.
constexpr const char* kEraseLine = "\r\x1b[K";

}  // namespace

ZarnstoreImportReport::ZarnstoreImportReport(const Options& options)
    : options_(options), out_is_terminal_(host().is_terminal(ConsoleStream::out)) {}

void ZarnstoreImportReport::started(const StoreLocation& target, uint32_t selected) {
  target_ = std::string(target.drive) + ":" + target.group + "," + target.user;
  selected_ = selected;
  // The rate and the time left are measured from here, so what came before, such as waiting for
  // the lock, does not count.
  start_ = options_.now();
  if (options_.form == OutputForm::tsv) {
    host().write_console(ConsoleStream::out, "name\tname_hex\tresult\treason\tbytes\n");
  }
  // Forced, so that the line shows at once: with 12 models selected it reads "0/12 models, 0 B",
  // with no rate yet.
  draw_progress(true);
}

void ZarnstoreImportReport::lock_lost(const ModelEntry* after, const std::string& lock_path, const std::string& why) {
  // With no model done before the loss, an empty name is passed on.
  lock_lost_ = zarn::lock_lost_text(after ? utf8_model_name(options_.layout, *after) : "", lock_path, why);
}

void ZarnstoreImportReport::duplicate(const ModelEntry& model) { report(model, Result::skipped, "", 0); }

void ZarnstoreImportReport::written(const ModelEntry& model, const WriteOutcome* outcome) {
  // carried leaves the byte count before the model's outcome is known. It is taken and reset here,
  // so a model without a carried call reports 0 and not the bytes of the one before it.
  const uint64_t bytes = pending_bytes_;
  pending_bytes_ = 0;
  if (outcome == nullptr || outcome->result != WriteResult::stored) {
    // The outcome's own cause is preferred, being more exact than the general text for its result.
    report(model, Result::failed, outcome && !outcome->cause.empty() ? outcome->cause : failure_reason(outcome), bytes);
  } else {
    report(model, outcome->replaced ? Result::replaced : Result::written, "", bytes);
  }
}

void ZarnstoreImportReport::report(const ModelEntry& model, Result result, const std::string& reason,
                                   uint64_t bytes) {
  // Counted before anything is printed, so the progress line drawn at the end already includes
  // this model.
  ++counts_.models;
  // Bytes of failed models count too: the progress figures tell what was read, not what was
  // stored.
  bytes_ += bytes;
  switch (result) {
    case Result::written: ++counts_.written; break;
    case Result::replaced: ++counts_.replaced; break;
    case Result::skipped: ++counts_.skipped; break;
    case Result::failed: ++counts_.failed; break;
  }
  const char* word = result_word(static_cast<int>(result));
  switch (options_.form) {
    case OutputForm::json: {
      nlohmann::json o;
      // The name must be UTF-8 here, since the JSON library's dump in finish throws on a string
      // that is not.
      o["name"] = utf8_model_name(options_.layout, model);
      o["name_hex"] = stored_name_hex(model);
      o["result"] = word;
      // A model that did not fail has a null reason in JSON, where the table has an empty field.
      o["reason"] = reason.empty() ? nlohmann::json(nullptr) : nlohmann::json(reason);
      o["bytes"] = bytes;
      models_.push_back(std::move(o));
      break;
    }
    case OutputForm::tsv: {
      // Name and reason go through tsv_field, as either could hold a character that would split
      // the row; the hex, the word and the number cannot.
      print_line(tsv_field(utf8_model_name(options_.layout, model)) + "\t" + stored_name_hex(model) + "\t" + word +
                 "\t" + tsv_field(reason) + "\t" + std::to_string(bytes) + "\n");
      break;
    }
    case OutputForm::lines: {
      // Leaves only the switch, so a model kept quiet is still counted and still moves the
      // progress line.
      if (options_.quiet && result != Result::failed) break;
      std::string line = readable_model_name(options_.layout, model, options_.utf8) + ": ";
      if (options_.dry_run) {
        switch (result) {
          case Result::written: line += "would be written"; break;
          case Result::replaced: line += "would be replaced"; break;
          case Result::skipped: line += "would be skipped as a duplicate"; break;
          case Result::failed: line += "would fail: " + reason; break;
        }
      } else {
        switch (result) {
          case Result::written: line += "written"; break;
          case Result::replaced: line += "replaced"; break;
          case Result::skipped: line += "skipped as a duplicate"; break;
          case Result::failed: line += "failed: " + reason; break;
        }
      }
      print_line(line + "\n");
      break;
    }
  }
  // Not forced: it puts back a line that print_line cleared, and renews the figures only once the
  // pause is over.
  draw_progress(false);
}

// Skipped models are named only when there are some, as in "5 models: 3 written, 1 replaced, 0
// failed, 1 skipped".
std::string ZarnstoreImportReport::summary_line() const {
  std::string line = std::to_string(counts_.models) + (counts_.models == 1 ? " model" : " models");
  if (options_.dry_run) line += " (dry run, nothing was written)";
  line += ": " + std::to_string(counts_.written) + " written, " + std::to_string(counts_.replaced) + " replaced, " +
          std::to_string(counts_.failed) + " failed";
  if (counts_.skipped != 0) line += ", " + std::to_string(counts_.skipped) + " skipped";
  return line + "\n";
}

void ZarnstoreImportReport::finish() {
  // First, or the summary would be written onto the end of the progress line.
  clear_progress();
  switch (options_.form) {
    case OutputForm::lines: host().write_console(ConsoleStream::out, summary_line()); break;
    // Goes to the error stream so that standard output holds nothing but the table.
    case OutputForm::tsv: host().write_console(ConsoleStream::err, summary_line()); break;
    // Holds every model reported, as quiet thins out only the plain lines.
    case OutputForm::json: {
      nlohmann::json document;
      document["target"] = target_;
      document["dry_run"] = options_.dry_run;
      document["models"] = models_;
      document["summary"] = {{"models", counts_.models},   {"written", counts_.written},
                             {"replaced", counts_.replaced}, {"skipped", counts_.skipped},
                             {"failed", counts_.failed}};
      host().write_console(ConsoleStream::out, document.dump(2) + "\n");
      break;
    }
  }
}

// A line on standard output while the progress line is on the terminal:
// the progress line makes room for it and is drawn again under it (by
// draw_progress, which follows every line), so that it stays in view however
// fast the lines come.
void ZarnstoreImportReport::print_line(const std::string& text) {
  // When standard output goes elsewhere, its lines cannot disturb the terminal, and the progress
  // line stays where it is.
  if (progress_shown_ && out_is_terminal_) clear_progress();
  host().write_console(ConsoleStream::out, text);
}

// Its figures are renewed at most ten times a second; in between, a line
// that took its place gets it back as it was.
void ZarnstoreImportReport::draw_progress(bool force) {
  if (!options_.progress) return;
  const auto now = options_.now();
  // Within the pause the last text is written again unchanged, and only if a line took its place;
  // last_draw_ stays, so the pause is not prolonged.
  if (!force && now - last_draw_ < kRedrawPause) {
    if (!progress_shown_ && !progress_text_.empty()) {
      host().write_console(ConsoleStream::err, progress_text_);
      progress_shown_ = true;
    }
    return;
  }
  last_draw_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const uint32_t done = counts_.models;
  std::string line = std::to_string(done) + "/" + std::to_string(selected_) + " models, " + byte_text(bytes_);
  // Both are divisors below, and both can be 0 at the first drawing.
  if (elapsed > 0 && done > 0) {
    line += ", " + byte_text(static_cast<uint64_t>(static_cast<double>(bytes_) / elapsed)) + "/s";
    // The counts are unsigned, so a plain subtraction would wrap to a huge number if more models
    // were reported than selected.
    const uint32_t left = selected_ > done ? selected_ - done : 0;
    // The mean time per model so far, times the models left: 4 of 12 done in 10 seconds is 2.5
    // seconds each, so 8 more give "0:20 left".
    line += ", " + duration_text(elapsed / done * left) + " left";
  }
  // The erase at the end removes what a longer earlier text would leave behind.
  progress_text_ = "\r" + line + "\x1b[K";
  host().write_console(ConsoleStream::err, progress_text_);
  progress_shown_ = true;
}

// Writes nothing unless the line is shown, so an error stream without progress gets no control
// sequences. progress_text_ is kept, for draw_progress to put back.
void ZarnstoreImportReport::clear_progress() {
  if (!progress_shown_) return;
  host().write_console(ConsoleStream::err, kEraseLine);
  progress_shown_ = false;
}

}  // namespace zarn
