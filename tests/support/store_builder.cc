/*
 * Builds control and index files byte by byte from plain descriptions, reads index bytes back into
 * such descriptions, and puts files into a store tree under lowercase names. Each builder starts
 * from a buffer of spaces and writes fields at fixed offsets, so a byte no field covers stays a
 * space. The builders and readers of the index use the same offsets and must change together. The
 * put methods make the group directory before they write.
 */
#include "support/store_builder.h"

#include <cstdio>
#include <filesystem>

#include "platform/bytes.h"

namespace zarn::testing {
namespace {

// Slot i of a control file starts at 32 + 8 * i: slot 0 at 32, slot 99 at 824, which makes 832
// bytes for 100 slots.
constexpr size_t kSlotArea = 32;
constexpr size_t kSlot = 8;
constexpr size_t kRecord = 32;

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

void put_padded(Bytes& out, size_t offset, const std::string& text, size_t width) {
  put_text(out.data(), offset, text, width, ' ');
}

}  // namespace

ControlSlot used_slot(const std::string& user) { return ControlSlot{ControlSlot::used, user, 0}; }
ControlSlot free_slot(int number) { return ControlSlot{ControlSlot::free, "", number}; }
ControlSlot padding_slot() { return ControlSlot{ControlSlot::padding, "", 0}; }

Bytes control_file_bytes(int16_t count, const std::vector<ControlSlot>& slots) {
  Bytes out(kSlotArea + kSlot * slots.size(), ' ');
  put_i16le(out.data(), 0, count);
  for (size_t i = 0; i < slots.size(); ++i) {
    size_t at = kSlotArea + kSlot * i;
    const ControlSlot& s = slots[i];
    // A padding slot matches neither branch and stays eight spaces.
    if (s.kind == ControlSlot::used) {
      out[at] = out[at + 1] = 0xAA;
      put_padded(out, at + 2, s.user, 6);
    } else if (s.kind == ControlSlot::free) {
      out[at] = out[at + 1] = 0xFF;
      // The number has one byte here, so it must lie in 0 to 255; bytes 4 to 7 of the slot stay
      // spaces.
      out[at + 2] = static_cast<uint8_t>(s.number);
      out[at + 3] = 0;
    }
  }
  return out;
}

Bytes new_control_file_bytes() { return control_file_with_users({}); }

Bytes control_file_with_users(const std::vector<std::string>& users) {
  std::vector<ControlSlot> slots;
  // There are 100 slots whatever the number of users, so the list must not be longer. With two
  // users, slots 0 and 1 are used and slots 2 to 99 are free, each carrying its own index as
  // number.
  for (int i = 0; i < 100; ++i)
    slots.push_back(static_cast<size_t>(i) < users.size() ? used_slot(users[static_cast<size_t>(i)]) : free_slot(i));
  return control_file_bytes(static_cast<int16_t>(users.size()), slots);
}

std::string model_key(int user_number, int record_number) {
  char buf[32];
  // The precision pads with zeros: user 3, record 12 gives "030012". The key keeps its six
  // characters only for users up to 99 and records up to 9999.
  std::snprintf(buf, sizeof buf, "%-2.2d%-4.4d", user_number, record_number);
  return buf;
}

Bytes index_file_bytes(const IndexHeaderDesc& h, const std::vector<IndexRecordDesc>& records) {
  size_t length = 34;
  // The highest number sets the length, so records may come in any order and gaps stay spaces: a
  // highest number of 3 gives 32 * 4 = 128 bytes. The header lies where record 0 would be, so
  // numbers start at 1.
  for (const IndexRecordDesc& r : records) length = std::max(length, kRecord * (r.number + size_t{1}));
  Bytes out(length, ' ');
  // Without records the file is 34 bytes: the header's 32, a space and this zero.
  if (records.empty()) out[33] = 0;
  put_u16le(out.data(), 0, h.first);
  put_u16le(out.data(), 2, h.last);
  put_u16le(out.data(), 4, h.free_bottom);
  put_u16le(out.data(), 6, h.free_top);
  put_u16le(out.data(), 8, h.next_record);
  put_u16le(out.data(), 10, h.entry_count);
  put_u16le(out.data(), 12, h.user_number);
  for (const IndexRecordDesc& r : records) {
    size_t at = kRecord * r.number;
    put_u16le(out.data(), at, r.link_a);
    put_u16le(out.data(), at + 2, r.link_b);
    put_padded(out, at + 4, r.name, 20);
    put_padded(out, at + 24, r.key, 6);
    out[at + 30] = r.flags;
    out[at + 31] = r.access;
  }
  return out;
}

Bytes linked_index_bytes(uint16_t user_number, const std::vector<std::string>& names) {
  IndexHeaderDesc h;
  uint16_t n = static_cast<uint16_t>(names.size());
  h.first = n ? 1 : 0;
  h.last = n;
  h.next_record = static_cast<uint16_t>(n + 1);
  h.entry_count = n;
  h.user_number = user_number;
  std::vector<IndexRecordDesc> records;
  for (uint16_t i = 1; i <= n; ++i) {
    IndexRecordDesc r;
    r.number = i;
    // link_a leads to the next record and link_b to the one before, with 0 at either end. Three
    // names give the links 2/0, 3/1 and 0/2, with first 1, last 3 and next_record 4.
    r.link_a = i == n ? 0 : static_cast<uint16_t>(i + 1);
    r.link_b = static_cast<uint16_t>(i - 1);
    r.name = names[i - 1u];
    r.key = model_key(user_number, i);
    records.push_back(r);
  }
  return index_file_bytes(h, records);
}

IndexHeaderDesc index_header_of(const Bytes& file) {
  IndexHeaderDesc h;
  // Bytes too short for the seven header fields give a default description, not an error.
  if (file.size() < 14) return h;
  h.first = get_u16le(file.data(), 0);
  h.last = get_u16le(file.data(), 2);
  h.free_bottom = get_u16le(file.data(), 4);
  h.free_top = get_u16le(file.data(), 6);
  h.next_record = get_u16le(file.data(), 8);
  h.entry_count = get_u16le(file.data(), 10);
  h.user_number = get_u16le(file.data(), 12);
  return h;
}

IndexRecordDesc index_record_of(const Bytes& file, uint16_t number) {
  IndexRecordDesc r;
  r.number = number;
  size_t at = kRecord * number;
  // A record not wholly inside the file comes back with only its number set.
  if (file.size() < at + kRecord) return r;
  r.link_a = get_u16le(file.data(), at);
  r.link_b = get_u16le(file.data(), at + 2);
  // Name and key keep their padding, so "ABC" comes back as 20 characters and a comparison must
  // allow for the spaces.
  r.name.assign(reinterpret_cast<const char*>(file.data() + at + 4), 20);
  r.key.assign(reinterpret_cast<const char*>(file.data() + at + 24), 6);
  r.flags = file[at + 30];
  r.access = file[at + 31];
  return r;
}

std::string StoreTree::group_dir(const std::string& group) const { return root() + "/" + lower(group); }
std::string StoreTree::control_path(const std::string& group) const { return group_dir(group) + "/groupctl.xxx"; }
// User SMITH in group GRP1 gives grp1/smith00.xxx below the root.
std::string StoreTree::index_path(const std::string& group, const std::string& user) const {
  return group_dir(group) + "/" + lower(user) + "00.xxx";
}
std::string StoreTree::model_path(const std::string& group, const std::string& key) const {
  return group_dir(group) + "/qv" + lower(key) + ".xxx";
}

void StoreTree::make_group(const std::string& group) const { std::filesystem::create_directories(group_dir(group)); }

void StoreTree::put_control(const std::string& group, const Bytes& bytes) const {
  make_group(group);
  write_host_file(control_path(group), bytes);
}

void StoreTree::put_index(const std::string& group, const std::string& user, const Bytes& bytes) const {
  make_group(group);
  write_host_file(index_path(group, user), bytes);
}

void StoreTree::put_model(const std::string& group, const std::string& key, const ModelDesc& desc) const {
  make_group(group);
  write_host_file(model_path(group, key), make_model_image(desc));
}

ModelEntry model_entry(const EntryDesc& desc) {
  ModelEntry m;
  m.p_flag = desc.p_flag;
  m.o_flag = desc.o_flag;
  m.access = desc.access;
  std::snprintf(m.location.drive, sizeof m.location.drive, "%s", desc.drive);
  std::snprintf(m.location.group, sizeof m.location.group, "%s", desc.group);
  std::snprintf(m.location.user, sizeof m.location.user, "%s", desc.user);
  // The name is padded or cut to exactly 20 characters; the other texts are cut to fit their
  // fields but not padded.
  std::snprintf(m.name, sizeof m.name, "%-20.20s", desc.name);
  std::snprintf(m.key, sizeof m.key, "%s", desc.key);
  return m;
}

}  // namespace zarn::testing
