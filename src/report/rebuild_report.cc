/*
 * Turns the events of a group rebuild into report text on one Output. Texts with values in them
 * are formatted by put, model columns come from put_model_line, and some fixed pieces go straight
 * to put_message. One report line may take several calls: the earlier ones pass 0 as line end and
 * the last passes 1, so the order of the calls is the order on the line.
 */
#include "report/rebuild_report.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/text_helpers.h"

namespace zarn {

void RebuildLines::put(int16_t line_end, const char* format, ...) {
  // put_message uses at most 100 characters of a text; the room only has to
  // keep the formatting from being cut short of that.
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The texts hold names, keys and header bytes read from the group's files:
  // a terminal is shown them as it is shown names, never a raw escape.
  out_.put_store_text(text, line_end);
}

void RebuildLines::scan_started(RebuildScan scan) {
  switch (scan) {
    case RebuildScan::permission: put(1, "SCANNING FOR PERMISSION TO REBUILD GROUP.."); break;
    case RebuildScan::old_files: put(1, "SCANNING FOR OLD GROUP CONTROL AND INDEX FILES.."); break;
  }
}

void RebuildLines::refused(RebuildRefusal why) {
  switch (why) {
    case RebuildRefusal::unfinished_change:
      put(1, "AN INTERRUPTED CHANGE CANNOT BE FINISHED. CANNOT REBUILD GROUP.");
      break;
    case RebuildRefusal::write_protected: put(1, "SOME MODELS ARE WRITE PROTECTED. CANNOT REBUILD GROUP."); break;
  }
}

// The path stands before the reason, and a text over 100 characters is printed only to its 99th,
// so a long path shortens the reason.
void RebuildLines::small_file_removed(const std::string& path) {
  put(1, "REMOVING FILE %s = FILESIZE TOO SMALL FOR DRAVIK DATA.", lower_case(path).c_str());
}

// The empty text with a line end gives a blank line above the heading. User number 7 prints as
// QV07*.XXX.
void RebuildLines::user_number_started(int user_number) {
  out_.put_message("", 1);
  put(1, "PROCESSING ALL QV%02d*.XXX MODELS.", user_number);
}

// The model line stays open after column 6 so that the field lands on it, cut or padded to five
// characters.
void RebuildLines::model_found(const ModelEntry& model, const char* field) {
  out_.put_model_line(model, 1, 6, 0);
  put(1, " %-5.5s", field);
}

// Column 5 alone prints the entry's name fields. Any reason but blank_name is reported as a
// duplicate.
void RebuildLines::model_renamed(RenameReason why, const ModelEntry& model, const std::string& new_name) {
  out_.put_message(why == RenameReason::blank_name ? "  BLANK MODEL:" : "  DUPLICATE MODEL:", 0);
  out_.put_model_line(model, 5, 5, 0);
  out_.put_message(" RENAMED TO:", 0);
  out_.put_store_text(new_name.c_str(), 1);
}

void RebuildLines::stamp_failed(const std::string& path) {
  out_.put_message("  ERROR WRITING MODEL: ", 0);
  out_.put_store_text(upper_case(path).c_str(), 1);
}

// The precision in %-6.6s stops reading after six bytes, so a full six-character key needs no
// terminator; "12" is padded to six, which keeps the second half in its column.
void RebuildLines::key_renumbered(const char* old_key, const char* new_key) {
  put(0, "  INVALID MODEL KEY: QV%-6.6s", old_key);
  put(1, " RENUMBERED TO: QV%-6.6s", new_key);
}

void RebuildLines::key_not_renumbered(const char* key) {
  put(0, "  INVALID MODEL KEY: QV%-6.6s", key);
  put(1, " CANNOT RENUMBER MODEL, MODEL IS NOT LISTED.");
}

void RebuildLines::user_claimed(const char* user, int models) {
  put(1, "FOUND %-4d MODEL(S) WHICH CLAIM TO BE IN USER: %-6.6s", models, user);
}

void RebuildLines::claimed_user_refused() { put(1, "USER NAME IS BLANK OR USER ALREADY EXISTS: CHANGING NAME!"); }

void RebuildLines::models_moved(int users, int user_number, const char* user) {
  put(1, "FOUND %d USERS WITHIN ALL QV%02d*.XXX FILES.", users, user_number);
  put(1, "MOVING ALL MODELS TO LARGEST USER: %-6.6s.", user);
}

void RebuildLines::user_written(const char* user, uint32_t models) {
  // Only a count of 1 takes the singular, so 0 prints MODELS. The cast is needed because a
  // variadic call does not convert the unsigned count to the int that %d expects.
  put(1, models == 1 ? "WRITING USER: %s WHICH CONTAINS %d MODEL." : "WRITING USER: %s WHICH CONTAINS %d MODELS.",
      user, static_cast<int>(models));
}

void RebuildLines::group_rebuilt(const char* group, int users) {
  out_.put_message("", 1);
  put(1, "FOUND %d USER(S) IN GROUP %s.\n", users, upper_case(group).c_str());
}

}  // namespace zarn
