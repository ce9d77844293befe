#include "store/model_write.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "charset/code_page.h"
#include "front/console.h"
#include "platform/bytes.h"
#include "platform/host.h"
#include "store/disk_format.h"
#include "store/file_copy.h"
#include "store/group_control.h"
#include "store/model_files.h"
#include "store/revision_files.h"
#include "store/store_access.h"
#include "store/store_paths.h"
#include "store/user_index.h"

namespace zarn {
namespace {

constexpr size_t kBlockHeaderSize = 256;
constexpr size_t kEntryHeaderSize = 128;
constexpr size_t kImageHeaderSize = 256;
constexpr uint8_t kFindMask = kAttrHidden | kAttrSystem | kAttrReadOnly | kAttrArchive;

// What the disk file says about the model at its offset: the target entry
// (without its location), the length of the data to copy from the disk
// file's position, and the number of revision blocks that follow them.
struct ModelDescription {
  ModelEntry entry;
  uint32_t length = 0;
  int16_t revisions = 0;
};

bool read_exactly(File& file, uint8_t* out, size_t n) { return file.read(out, n) == static_cast<int64_t>(n); }

// A model block: the 256-byte block header holds the entry at 6 to 54, its
// name in the store's set; the main file follows it.
bool read_block_description(File& disk, uint32_t offset, ModelDescription* d) {
  uint8_t h[kBlockHeaderSize];
  if (disk.seek(offset) != offset || !read_exactly(disk, h, sizeof h)) return false;
  ModelEntry& e = d->entry;
  for (size_t i = 0; i < 20 && h[26 + i] != 0; ++i) e.name[i] = static_cast<char>(h[26 + i]);
  // The block holds the name in the store's set, and the index update
  // converts the working set to it: taken unconverted it would be converted
  // twice, stored wrongly and never found again as a duplicate.
  int16_t status = 0;
  if (e.name[0] != 0) convert_code_page(CP_STORE, working_code_page, e.name, 0, &status);
  for (size_t i = 0; i < 6 && h[48 + i] != 0; ++i) e.key[i] = static_cast<char>(h[48 + i]);
  e.p_flag = get_i16le(h, 6);
  e.access = get_i16le(h, 8);
  e.o_flag = get_i16le(h, 10);
  d->length = get_u32le(h, 0);
  d->revisions = get_i16le(h, 4);
  return true;
}

// A model image (after the entry header of a VIRNAX 1 entry): copied whole,
// its 256-byte header and the two counts included. The disk file is left at
// the image's start.
bool read_image_description(File& disk, uint32_t offset, int16_t format, const StoreLocation& target,
                            ModelDescription* d) {
  if (disk.seek(offset) != offset) return false;
  if (format == DISK_VIRNAX1) {
    uint8_t skip[kEntryHeaderSize];
    if (!read_exactly(disk, skip, sizeof skip)) return false;
  }
  const int64_t start = disk.tell();
  uint8_t image[kImageHeaderSize + 4];
  if (start < 0 || !read_exactly(disk, image, sizeof image)) return false;
  header_entry_to_model(image + kHeaderEntryArea, target, 0, &d->entry);
  const uint32_t a = get_u16le(image, 256);
  const uint32_t b = get_u16le(image, 258);
  d->length = static_cast<uint32_t>(kImageHeaderSize) + 4 * a + 4 * b;
  return disk.seek(start) == start;
}

// The user's entry of the model's name, before a delete.
struct StoredEntry {
  bool found = false;
  IndexEntry entry;
  uint16_t count = 0;  // entries of the index
};

Status find_stored_entry(const ModelEntry& model, StoredEntry* stored) {
  StoreLocation location = model.location;
  IndexFile index;
  IndexHeader header;
  if (Status s = open_user_index(location, INDEX_READ, &index, &header); s != STATUS_OK) return s;
  stored->count = header.entry_count;
  uint16_t n = 0;
  const Status s = find_index_entry(model, index, header, &n);
  if (s == STATUS_FAILED) return STATUS_OK;
  if (s != STATUS_OK) return s;
  uint16_t link_a = 0, link_b = 0;
  if (read_index_record(index, n, &link_a, &link_b, &stored->entry) != STATUS_OK) return STATUS_OPEN_FAILED;
  stored->found = true;
  return STATUS_OK;
}

// Writes a replaced entry back into its record; a replace keeps the links.
bool restore_replaced_entry(const ModelEntry& model, const ReplacedEntry& prior) {
  StoreLocation location = model.location;
  IndexFile index;
  IndexHeader header;
  if (open_user_index(location, INDEX_READ_WRITE, &index, &header) != STATUS_OK) return false;
  uint16_t link_a = 0, link_b = 0;
  IndexEntry now;
  if (read_index_record(index, prior.record, &link_a, &link_b, &now) != STATUS_OK) return false;
  if (write_index_record(index, prior.record, link_a, link_b, prior.entry) != STATUS_OK) return false;
  return index.close() == HostError::ok;
}

// The name a file of a model takes while it is set aside: the first letter
// of its extension becomes "~" ("qv000001.~xx", "qv000001.~07"). Neither
// the model file nor the revision-file search sees such names.
std::string set_aside_name(const std::string& path) {
  std::string out = path;
  const size_t dot = out.rfind('.');
  if (dot != std::string::npos && dot + 1 < out.size()) out[dot + 1] = '~';
  return out;
}

// Every file of the model's key in its group directory: the model file,
// the revision files ("qv" + key + ".r*") and set-aside files (".~*").
// False when the search failed.
bool find_key_files(const ModelEntry& model, const std::string& model_path, bool* model_file,
                    std::vector<std::string>* revisions, std::vector<std::string>* set_aside) {
  std::string search = revision_search_path(model.location.drive, model.location.group, model.key);
  search.replace(search.size() - 2, 2, "*");
  if (path_read_probe(search) != 0) return false;
  std::vector<DirEntry> found;
  const HostError e = host().find(search, kFindMask, &found);
  if (e == HostError::not_found) return true;
  if (e != HostError::ok) return false;
  const std::string folder = search.substr(0, search.find_last_of("\\/") + 1);
  for (const DirEntry& d : found) {
    if (d.attributes & kAttrDirectory) continue;
    std::string path = folder + d.name;
    lower_ascii(path);
    const size_t dot = path.rfind('.');
    const char kind = dot + 1 < path.size() ? path[dot + 1] : 0;
    if (path == model_path) {
      *model_file = true;
    } else if (kind == 'r') {
      revisions->push_back(path);
    } else if (kind == '~') {
      set_aside->push_back(path);
    }
  }
  return true;
}

// Files of one model moved to their set-aside names, to be put back when
// the operation fails or removed when it succeeds.
class SetAside {
 public:
  ~SetAside() = default;

  // Moves the model file (when there is one; model_file_there tells) and
  // the revision files, found with one search of the key's files, which
  // also removes set-aside files an earlier operation could not remove.
  // False when one could not be moved; those moved are put back then.
  bool move(const ModelEntry& model, bool* model_file_there) {
    *model_file_there = false;
    std::vector<std::string> revisions, stale;
    const std::string path = model_file_path(model);
    bool model_file = false;
    if (!find_key_files(model, path, &model_file, &revisions, &stale)) return false;
    for (const std::string& f : stale) remove_store_file(f);
    if (model_file) {
      if (!move_one(path)) return false;
      *model_file_there = true;
    }
    for (const std::string& r : revisions) {
      if (!move_one(r)) return false;
    }
    return true;
  }

  // The set-aside name of the model file, while it is set aside.
  std::string model_file_aside(const ModelEntry& model) const {
    const std::string path = model_file_path(model);
    for (const auto& m : moved_) {
      if (m.first == path) return m.second;
    }
    return std::string();
  }

  void put_back() {
    for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) host().rename(it->second, it->first);
    moved_.clear();
  }

  // A set-aside file that cannot be removed stays under its set-aside name,
  // where no model operation sees it; the next change of the key removes it.
  void discard() {
    for (const auto& m : moved_) remove_store_file(m.second);
    moved_.clear();
  }

 private:
  bool move_one(const std::string& path) {
    const std::string aside = set_aside_name(path);
    if (host().rename(path, aside) != HostError::ok) {
      put_back();
      return false;
    }
    moved_.emplace_back(path, aside);
    return true;
  }

  std::vector<std::pair<std::string, std::string>> moved_;
};

// How far a write got: what its undo has to take away.
enum class WriteStage { index_updated, names_cleared, file_made };

// Frees the names the model's files will take: a replaced model's files go
// aside.
bool clear_model_names(const ModelEntry& model, bool replacing, SetAside* aside) {
  if (replacing) {
    bool there = false;
    return aside->move(model, &there);
  }
  // A new entry's record was freed with its files; only a model file of the
  // name may be left (the family's programs remove it here). A search for
  // more would read the whole group directory for every model stored.
  remove_store_file(model_file_path(model));
  return true;
}

// Undoes a write that failed after its index update: removes what it made
// and puts back the entry and files it replaced. The user stays: it existed
// before the write.
void undo_write(const ModelEntry& model, const ReplacedEntry& prior, SetAside* aside, WriteStage stage) {
  if (stage == WriteStage::file_made) {
    // Every file under the key now is the new model's: the old ones are aside.
    remove_store_file(model_file_path(model));
    remove_revision_files(model);
  }
  if (prior.replaced) {
    aside->put_back();
    restore_replaced_entry(model, prior);
  } else {
    ModelEntry made = model;
    int16_t count = 0;
    update_index_entry(made, INDEX_DELETE, &count);
  }
}

Status copy_model_data(File& disk, File& out, const ModelDescription& d, int16_t format,
                       const ModelEntry& model) {
  // A limit of 0 would copy to the end of the disk file: an empty main file
  // copies nothing.
  if (d.length > 0) {
    if (Status s = copy_bytes(disk, out, d.length); s != STATUS_OK) return s;
  }
  if (format == DISK_HEADED) {
    if (Status s = extract_revision_files(d.revisions, disk, model); s != STATUS_OK) return s;
  }
  return out.close() == HostError::ok ? STATUS_OK : STATUS_WRITE_FAILED;
}

}  // namespace

Status write_model(const ModelEntry& source, uint32_t offset, std::string_view disk_path,
                   const StoreLocation& target, int16_t format) {
  if (format != DISK_HEADED && format != DISK_V1R5 && format != DISK_VIRNAX1) return STATUS_FAILED;
  put_model_line(source, 5, 5, 0);

  if (check_store_access(disk_path, ACCESS_READ) != STATUS_OK) {
    put_message(kWriteReadAccessFailed, 1);
    return STATUS_FAILED;
  }
  File disk;
  if (host().open(disk_path, kOpenRead, &disk) != HostError::ok) return STATUS_OPEN_FAILED;

  ModelDescription d;
  const bool described = format == DISK_HEADED ? read_block_description(disk, offset, &d)
                                               : read_image_description(disk, offset, format, target, &d);
  if (!described) return STATUS_FAILED;  // the line stays open
  ModelEntry model = d.entry;
  model.location = target;

  ReplacedEntry prior;
  int16_t count = 0;
  const Status s = update_index_entry(model, INDEX_ADD, &count, &prior);
  if (s != STATUS_OK) {
    put_message("", 1);
    put_message(s == STATUS_MODEL_READ_ONLY || s == STATUS_MODEL_PROTECTED ? kWriteProtected : kWriteIndexFailed, 1);
    return STATUS_FAILED;
  }

  // A replaced model's revision files go with its model file: left in place
  // they would block the new revision files of the same numbers, or be taken
  // for revisions of the new model.
  SetAside aside;
  if (!clear_model_names(model, prior.replaced, &aside)) {
    undo_write(model, prior, &aside, WriteStage::index_updated);
    put_message(kWriteCannotCreate, 1);
    return STATUS_CANNOT_CREATE;
  }
  const std::string path = model_file_path(model);
  File out;
  if (host().open(path, kOpenRead | kOpenWrite | kOpenCreate | kOpenExclusive, &out) != HostError::ok) {
    undo_write(model, prior, &aside, WriteStage::names_cleared);
    put_message(kWriteCannotCreate, 1);
    return STATUS_CANNOT_CREATE;
  }

  if (copy_model_data(disk, out, d, format, model) != STATUS_OK) {
    out.close();
    disk.close();
    undo_write(model, prior, &aside, WriteStage::file_made);
    put_message(kWriteFailed, 1);
    return STATUS_FAILED;
  }
  disk.close();

  if (stamp_model_file(path, model) != STATUS_OK) {
    undo_write(model, prior, &aside, WriteStage::file_made);
    return STATUS_CANNOT_CREATE;  // the line stays open
  }

  aside.discard();
  put_message(kWriteSuccess, 1);
  mark_store_file(path);
  return STATUS_OK;
}

Status delete_model(const ModelEntry& model, int16_t report) {
  if (Status s = check_model_access(model, ACCESS_WRITE); s != STATUS_OK) {
    if (report == 1) {
      put_model_line(model, 1, 5, 1);
      put_message(kDeleteRefused, 1);
    }
    return s;
  }
  auto denied = [&]() {
    if (report == 1) {
      put_model_line(model, 1, 5, 1);
      put_message(kDeleteDenied, 1);
    }
    return STATUS_FAILED;
  };

  StoredEntry prior;
  if (find_stored_entry(model, &prior) != STATUS_OK || !prior.found) return denied();

  // The files are those of the stored entry's key.
  ModelEntry stored = model;
  std::memcpy(stored.key, prior.entry.bytes + kIndexEntryKey, 6);
  stored.key[6] = 0;

  // The files go aside first and are removed only once the entry is gone, so
  // that a failure on the way leaves the model whole.
  SetAside aside;
  bool file_there = false;
  if (!aside.move(stored, &file_there)) return denied();
  // A model file that may not be written keeps its model.
  if (file_there && check_store_access(aside.model_file_aside(stored), ACCESS_WRITE) != STATUS_OK) {
    aside.put_back();
    return denied();
  }
  ModelEntry named = model;
  int16_t count = static_cast<int16_t>(prior.count);
  update_index_entry(named, INDEX_DELETE, &count);
  if (count != static_cast<int16_t>(prior.count) - 1) {
    aside.put_back();
    return denied();
  }
  if (!file_there) {
    // The entry went without its model file; its revision files go too.
    aside.discard();
    return denied();
  }

  if (report == 1) {
    put_model_line(model, 1, 5, 0);
    put_message(kDeleteDone, 1);
  }
  aside.discard();
  if (count == 0) {
    StoreLocation user = model.location;
    remove_user(user);
  }
  return STATUS_OK;
}

}  // namespace zarn
