/*
 * Turns the outcomes of model writes, imports and deletes into result lines on an Output. A line
 * is built in two calls: put_model_line writes the name and leaves the line open, then a result
 * text ends it. Causes, a refused journal and a lost lock go to the error stream instead, where
 * the model is named by name_in_message because no name column stands before them.
 */
#include "report/import_report.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/drawing_id.h"
#include "platform/host.h"

namespace zarn {

std::string name_in_message(const DrawingIdLayout& layout, const ModelEntry& model) {
  char fields[kDrawingIdTextRoom] = {};
  format_drawing_id(layout, model.name, fields);
  std::string out, field;
  auto end_field = [&] {
    // For a field of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole field is erased and just its comma remains.
    field.erase(field.find_last_not_of(' ') + 1);
    out += field;
    field.clear();
  };
  for (const char* p = fields; *p != '\0'; ++p) {
    if (*p == ',') {
      end_field();
      out += ',';
    } else {
      field += *p;
    }
  }
  // No comma follows the last field, so it is trimmed and added here: "BOLT-M6  ,1  " gives
  // "BOLT-M6" at the comma and "1" here.
  end_field();
  return out;
}

// Expects the model's name on a line still open, as written() leaves it. The two indented texts
// first end that line with an empty message; the others continue it.
void put_write_result(Output& out, const WriteOutcome& outcome) {
  switch (outcome.result) {
    case WriteResult::stored: out.put_message(kWriteSuccess, 1); break;
    case WriteResult::protected_model:
      out.put_message("", 1);
      out.put_message(kWriteProtected, 1);
      break;
    case WriteResult::index_failed:
      out.put_message("", 1);
      out.put_message(kWriteIndexFailed, 1);
      break;
    case WriteResult::cannot_create: out.put_message(kWriteCannotCreate, 1); break;
    case WriteResult::write_failed: out.put_message(kWriteFailed, 1); break;
  }
}

const char* import_stop_text(ImportStop why) {
  switch (why) {
    case ImportStop::source_unreadable: return "CANNOT READ FROM SOURCE FILE.";
    case ImportStop::no_memory: return " ERROR: CANNOT ALLOCATE MEMORY TO OPEN DISK FILE.";
    case ImportStop::cannot_open: return " ERROR: CANNOT OPEN DISK FILE OR DISK FILE CORRUPT.";
    case ImportStop::virnax3: return "ERROR: CANNOT CONVERT ZOL V3 VIRNAX FILES.";
    case ImportStop::no_match: return "NO MATCHING MODEL(S) FOUND IN FILE.";
  }
  // Reached only by a value outside the cases above; the caller then prints an empty line.
  return "";
}

void put_delete_result(Output& out, const ModelEntry& model, DeleteResult result) {
  switch (result) {
    case DeleteResult::deleted:
      out.put_model_line(model, 1, 5, 0);
      out.put_message(kDeleteDone, 1);
      break;
    case DeleteResult::refused:
      // The last argument 1 ends the name's line, so the indented text stands below it; a deleted
      // model passes 0 and its text follows the name.
      out.put_model_line(model, 1, 5, 1);
      out.put_message(kDeleteRefused, 1);
      break;
    case DeleteResult::denied:
    case DeleteResult::files_left:
      // A model whose file could not be removed is no model deleted: the
      // old line of a delete that failed, never " DELETE SUCCESSFUL.".
      out.put_model_line(model, 1, 5, 1);
      out.put_message(kDeleteDenied, 1);
      break;
  }
}

void ImportLines::stopped(ImportStop why) { out_.put_message(import_stop_text(why), 1); }

void ImportLines::journal_refused(const std::string& line) {
  host().write_console(ConsoleStream::err, "drello: " + line + "\n");
}

std::string lock_lost_text(const std::string& name_after, const std::string& lock_path, const std::string& why) {
  std::string shown = lock_path;
  // The host path is added only when the host can give one; otherwise the lock path stands alone.
  if (std::string host_path; host().host_path(lock_path, &host_path) == HostError::ok) shown += " (" + host_path + ")";
  std::string text = "the group lock " + shown +
                     (why.empty() ? " was removed or replaced by another program" : ": " + why) + "; the import stopped ";
  return text + (name_after.empty() ? "before its first model" : "after " + name_after);
}

// Told once, on the error stream: the import stopped, and the group may be
// another program's now. The models not done get no result line.
void ImportLines::lock_lost(const ModelEntry* after, const std::string& lock_path, const std::string& why) {
  // A null model means none was done yet: the empty name makes lock_lost_text say "before its
  // first model".
  const std::string name = after ? name_in_message(out_.name_layout(), *after) : "";
  host().write_console(ConsoleStream::err, "drello: " + lock_lost_text(name, lock_path, why) + "\n");
}

void ImportLines::started(const StoreLocation& target, uint32_t) {
  char line[64];
  // The precision bounds how much of each field is read, so one filled without a terminator is not
  // overrun, and the width pads short ones: group "AB" prints as "AB  ". With at most 4 and 6
  // characters the text fits the 64 bytes.
  std::snprintf(line, sizeof line, "WRITING MODEL(S) TO: %-4.4s, %-6.6s", target.group, target.user);
  out_.put_message(line, 1);
}

void ImportLines::duplicate(const ModelEntry& model) {
  out_.put_model_line(model, 5, 5, 0);
  out_.put_message(" MODEL ALREADY EXISTS IN TARGET.", 1);
}

// outcome is null for a model that could not be read, so both uses below test it first.
void ImportLines::written(const ModelEntry& model, const WriteOutcome* outcome) {
  out_.put_model_line(model, 5, 5, 0);
  // A model that could not be read leaves its line open.
  if (outcome) put_write_result(out_, *outcome);
  // The old line says what failed; the error stream says why.
  if (outcome && !outcome->cause.empty())
    host().write_console(ConsoleStream::err, "drello: " + name_in_message(out_.name_layout(), model) + ": " +
                                                 outcome->cause + "\n");
}

void ImportLines::unreadable(const ModelEntry& model) {
  out_.put_model_line(model, 5, 5, 0);
  out_.put_message(kWriteReadAccessFailed, 1);
}

}  // namespace zarn
