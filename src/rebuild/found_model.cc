// One model found in the group directory: read, listed, renamed when its
// name is blank or taken, its key taken from its file name, its header
// stamped; and the repair of keys that hold no usable record number.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/drawing_id.h"
#include "base/text_helpers.h"
#include "platform/dos_path.h"
#include "platform/host.h"
#include "rebuild/group_rebuild.h"
#include "store/file_hash.h"
#include "store/group_history.h"
#include "store/model_files.h"
#include "store/store_target.h"

namespace zarn {
namespace {

constexpr size_t kNameLength = 20;
constexpr size_t kKeyLength = 6;
constexpr int kHighestRecord = 9999;

// The stamp covers the owner, the bytes between it and the entry area, and
// the entry area: one range, so that it is written in one call.
constexpr int64_t kStampEnd = kHeaderEntryArea + static_cast<int64_t>(kEntryAreaSize);
constexpr size_t kStampSpan = static_cast<size_t>(kStampEnd - kHeaderOwner);
// What one read at the start of a model file gives the scan: the header of
// a tagged file up to the end of its field at 150.
constexpr size_t kHeadRead = static_cast<size_t>(kTaggedHeaderBase + kHeaderField150) + kField150Size;

bool blank_name(const char* name) {
  for (size_t i = 0; i < kNameLength && name[i] != '\0'; ++i)
    if (name[i] != ' ') return false;
  return true;
}

void set_name(ModelEntry& model, const std::string& name) {
  std::snprintf(model.name, sizeof model.name, "%-20.20s", name.c_str());
}

// The file name as field input of the layout over a blank name; the edited
// name, or the bare file name when the edit is refused, becomes the model's
// name and file_name.
void rename_to_file_name(const DrawingIdLayout& layout, ModelEntry& model, std::string& file_name) {
  std::vector<char> text(std::max(file_name.size(), kNameLength) + 1, '\0');
  std::memcpy(text.data(), file_name.data(), file_name.size());
  const char blank[kNameLength + 1] = "                    ";
  if (apply_drawing_id_edit(layout, blank, text.data()) == Status::ok) file_name.assign(text.data(), kNameLength);
  set_name(model, file_name);
}

void report_rename(RebuildRun& run, RenameReason why, ModelEntry& model, std::string& file_name) {
  const ModelEntry found = model;
  rename_to_file_name(run.layout, model, file_name);
  run.report.model_renamed(why, found, file_name);
}

// The record number of a key's last four characters; 0 when they are not a
// number from 1 to 9999.
int record_number(const char* key) {
  int n = 0;
  for (size_t i = 2; i < kKeyLength; ++i) {
    if (key[i] < '0' || key[i] > '9') return 0;
    n = n * 10 + (key[i] - '0');
  }
  return n;
}

std::string model_name_of_key(const char* key) { return std::string("qv") + key + ".xxx"; }

// Whether any file of the folder bears the key: the model file, revision
// files, or anything else left under the key's names.
bool key_has_files(const GroupFolder& folder, const char* key) {
  return !folder.with_prefix(std::string("qv") + key + ".").empty();
}

// Moves a model's file and its revision files (the file's base name with
// ".r*") to the names of new_key: one change of several renames, recorded
// in the journal and committed before the first rename, so that a crash on
// the way is finished by the next lock holder. 0; 1 (run.journal_left tells
// whether the journal must stay).
Status rename_model_files(RebuildRun& run, const std::string& file_name, const char* new_key) {
  const std::string base = file_name.substr(0, file_name.find('.'));
  JournalRecord record;
  record.then_rename(file_name, model_name_of_key(new_key));
  const std::string revision_mask = base + ".r*";
  for (const GroupFolder::Entry* rev : run.folder.with_prefix(base + ".r")) {
    if (!rev->is_regular || !dos_mask_match(rev->name, revision_mask)) continue;
    record.then_rename(rev->name, std::string("qv") + new_key + rev->name.substr(rev->name.find('.')));
  }
  GroupChange change = run.session.begin(record);
  if (!change.begun() || change.commit() != Status::ok) {
    // Nothing was renamed; a record that cannot be voided stays for the
    // next lock holder, who finds nothing to undo (note 7).
    change.roll_back();
    if (change.broken_off()) run.leave_journal();
    return Status::failed;
  }
  if (change.finish() != Status::ok) {
    run.leave_journal();
    return Status::failed;
  }
  // The stamp under the old name is the renamed file's now.
  run.stamped.erase(lower_case(file_name));
  return Status::ok;
}

}  // namespace

// ------------------------------------------------------------ found models

Status FoundModels::make() { return table_.make(kRebuildTableEntries); }

bool FoundModels::has_name(const char* name) const {
  return names_.count(std::string(name, strnlen(name, kNameLength))) != 0;
}

void FoundModels::append(const ModelEntry& model, std::string file_name) {
  table_.put(count_, model);
  ++count_;
  file_names_.push_back(std::move(file_name));
  names_.insert(std::string(model.name, strnlen(model.name, kNameLength)));
}

void FoundModels::drop(const std::vector<bool>& dropped) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count_; ++i) {
    if (dropped[i]) continue;
    if (kept != i) {
      table_.put(kept, table_.get(i));
      file_names_[kept] = std::move(file_names_[i]);
    }
    ++kept;
  }
  count_ = kept;
  file_names_.resize(kept);
}

// ------------------------------------------------------------ model files

Status read_found_model(RebuildRun& run, const std::string& name, ModelEntry* model, char* field) {
  File file;
  if (run.folder.open_file(name, kOpenRead, &file) != HostError::ok) return Status::open_failed;
  uint8_t head[kHeadRead] = {};
  const int64_t got = file.read_at(0, head, sizeof head);
  // Opened for reading only: a failing close has nothing to lose.
  file.close();
  if (got < 0) return Status::open_failed;
  const int16_t base = model_header_base(head, got);
  const int16_t tagged = base == kTaggedHeaderBase ? 1 : 0;
  model_from_header(head + base + kHeaderOwner, head + base + kHeaderEntryArea, run.group, tagged, model);
  std::memcpy(field, head + base + kHeaderField150, kField150Size);
  field[kField150Size] = '\0';
  field[kField150Size + 1] = '\0';
  return Status::ok;
}

Status stamp_found_model(RebuildRun& run, const std::string& name, const ModelEntry& model, bool* changed) {
  // Stamped in place without a record: a failed write puts the old header
  // back, and the new index that lists the model by its stamp is written
  // only after it (see ARCHITECTURE.md).
  const FolderChanges changes = run.unjournaled(Unjournaled::rebuild_stamps);
  File file;
  if (changes.open_file(name, kOpenRead | kOpenWrite, &file) != HostError::ok) return Status::open_failed;
  uint8_t head[static_cast<size_t>(kTaggedHeaderBase + kStampEnd)] = {};
  const int64_t got = file.read_at(0, head, sizeof head);
  if (got < 0) return Status::open_failed;
  const int16_t base = model_header_base(head, got);
  const int16_t tagged = base == kTaggedHeaderBase ? 1 : 0;
  const int64_t at = base + kHeaderOwner;
  const uint8_t* old_bytes = head + at;

  uint8_t stamp[kStampSpan];
  std::memcpy(stamp, old_bytes, kStampSpan);
  model_stamp_bytes(model, tagged, stamp, stamp + (kHeaderEntryArea - kHeaderOwner));
  if (changed) *changed = std::memcmp(stamp, old_bytes, kStampSpan) != 0;
  if (file.write_at(at, stamp, kStampSpan) != static_cast<int64_t>(kStampSpan)) {
    // How much of the stamp reached the file is not known: the old header
    // goes back over it. The stamp has failed whatever this write gives.
    file.write_at(at, old_bytes, kStampSpan);
    return Status::failed;
  }
  // The header is only stamped once the written bytes have reached the file
  // (and the disk, before the new index lists the model by that stamp).
  if (changes.settle(file) != HostError::ok) return Status::failed;
  return file.close() == HostError::ok ? Status::ok : Status::failed;
}

void stamp_and_report(RebuildRun& run, const std::string& name, const ModelEntry& model) {
  bool changed = false;
  if (stamp_found_model(run, name, model, &changed) == Status::ok) {
    if (changed) run.stamped[lower_case(name)] = {name, model};
    return;
  }
  run.report.stamp_failed(run.place.file(name));
}

void write_rebuild_lines(RebuildRun& run) {
  std::vector<HistoryEvent> lines;
  for (const auto& [lower, stamp] : run.stamped) {
    const auto& [name, model] = stamp;
    File file;
    FileHash main_hash;
    int64_t bytes = 0;
    // A file that cannot be read back now gets no line: verify then says
    // what it finds.
    if (run.folder.open_file(name, kOpenRead | kOpenRegularOnly | kOpenNoWait, &file) != HostError::ok ||
        hash_file(file, &main_hash, &bytes) != HostError::ok)
      continue;
    file.close();
    HistoryEvent e = model_event("rebuild", model);
    std::vector<std::pair<int, FileHash>> revisions;
    bool whole = true;
    for (const auto& [number, revision] : run.folder.revision_files(std::string(model.key, strnlen(model.key, 6)))) {
      File r;
      FileHash h;
      int64_t n = 0;
      if (run.folder.open_file(revision, kOpenRead | kOpenRegularOnly | kOpenNoWait, &r) != HostError::ok ||
          hash_file(r, &h, &n) != HostError::ok) {
        whole = false;
        break;
      }
      revisions.emplace_back(number, h);
      bytes += n;
    }
    if (!whole) continue;
    e.revisions = static_cast<int64_t>(revisions.size());
    e.bytes = bytes;
    e.hash = history_hash_field(main_hash, revisions);
    lines.push_back(std::move(e));
  }
  run.stamped.clear();
  if (lines.empty() || run.session.broken()) return;
  static_cast<void>(append_history(run.unjournaled(Unjournaled::history_line), lines));
}

// ------------------------------------------------------------ the steps

void check_found_model(RebuildRun& run, ModelEntry& model, const std::string& file_name, const char* field,
                       FoundModels& models) {
  run.report.model_found(model, field);

  // The name as a DOS search gives it, in upper case; a rename puts the new
  // name here.
  std::string name = upper_case(file_name);
  bool changed = false;
  if (blank_name(model.name)) {
    report_rename(run, RenameReason::blank_name, model, name);
    changed = true;
  }
  // Only the later model of a pair is renamed: the earlier one is in the
  // table already, this one not yet.
  if (models.has_name(model.name)) {
    report_rename(run, RenameReason::duplicate_name, model, name);
    changed = true;
  }
  // After a rename the name begins with the file name, so the key
  // characters are the file name's.
  char key[kKeyLength + 1] = {};
  std::snprintf(key, sizeof key, "%-6.6s", name.size() > 2 ? name.c_str() + 2 : "");
  if (std::strncmp(model.key, key, kKeyLength + 1) != 0) {
    std::memcpy(model.key, key, sizeof key);
    changed = true;
  }
  if (changed) stamp_and_report(run, file_name, model);
  models.append(model, file_name);
}

Status repair_record_numbers(RebuildRun& run, FoundModels& models) {
  std::vector<bool> used(kHighestRecord + 1, false);
  std::vector<uint32_t> unusable;
  for (uint32_t i = 0; i < models.count(); ++i) {
    const int n = record_number(models.get(i).key);
    if (n == 0 || used[n])
      unusable.push_back(i);
    else
      used[n] = true;
  }
  if (unusable.empty()) return Status::ok;

  std::vector<bool> dropped(models.count(), false);
  int next_free = 1;
  for (uint32_t i : unusable) {
    ModelEntry model = models.get(i);
    char new_key[kKeyLength + 1] = {};
    // A free number: no model of the table has it and no file bears it.
    while (next_free <= kHighestRecord) {
      std::string key = std::string(model.key, 2) + format_model_key(0, next_free).substr(2);
      std::snprintf(new_key, sizeof new_key, "%.6s", key.c_str());
      if (!used[next_free] && !key_has_files(run.folder, new_key)) break;
      ++next_free;
    }
    if (next_free > kHighestRecord) {
      run.report.key_not_renumbered(model.key);
      dropped[i] = true;
      continue;
    }
    if (Status s = rename_model_files(run, models.file_name(i), new_key); s != Status::ok) return s;
    used[next_free] = true;
    run.report.key_renumbered(model.key, new_key);
    std::memcpy(model.key, new_key, sizeof new_key);
    models.set_file_name(i, model_name_of_key(new_key));
    stamp_and_report(run, models.file_name(i), model);
    models.put(i, model);
  }
  models.drop(dropped);
  return Status::ok;
}

}  // namespace zarn
