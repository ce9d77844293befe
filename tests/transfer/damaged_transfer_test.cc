// Every directory reader against damaged files: each must end, refuse what it
// cannot list truthfully, and give only terminated texts.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "store/record_table.h"
#include "support/damaged_transfers.h"
#include "support/memory_file.h"
#include "support/transfer_builder.h"
#include "transfer/transfer_format.h"

namespace zarn {
namespace {

using testing::Bytes;
using testing::TransferKind;

DiskFormat format_of(TransferKind kind) {
  switch (kind) {
    case TransferKind::headed: return DISK_HEADED;
    case TransferKind::v1r5: return DISK_V1R5;
    case TransferKind::virnax1: return DISK_VIRNAX1;
    case TransferKind::virnax3: return DISK_VIRNAX3;
  }
  return DISK_HEADED;
}

const char* kind_name(TransferKind kind) {
  switch (kind) {
    case TransferKind::headed: return "headed";
    case TransferKind::v1r5: return "v1r5";
    case TransferKind::virnax1: return "virnax1";
    case TransferKind::virnax3: return "virnax3";
  }
  return "";
}

struct Listing {
  Status result = Status::failed;
  int16_t count = -1;
  std::vector<ModelEntry> entries;
};

Listing list(File& file, DiskFormat format) {
  RecordTable table;
  OffsetTable offsets;
  Listing out;
  if (table.make(kMaxDiskModels) != Status::ok || offsets.make() != Status::ok) return out;
  if (format == DISK_HEADED) out.result = read_headed_directory(file, table, offsets, &out.count);
  if (format == DISK_V1R5) out.result = read_v1r5_directory(file, table, offsets, &out.count);
  if (format == DISK_VIRNAX1 || format == DISK_VIRNAX3)
    out.result = read_virnax_directory(file, table, offsets, &out.count, format);
  for (int16_t i = 0; out.result == Status::ok && i < out.count; ++i) out.entries.push_back(table.get(uint32_t(i)));
  return out;
}

// The texts of a field, or "<no NUL>" when nothing ends it inside its room.
template <size_t N>
std::string text(const char (&field)[N]) {
  const void* nul = std::memchr(field, 0, N);
  return nul ? std::string(field) : "<no NUL>";
}

// nullptr: the format gives no text there (VIRNAX 3 leaves all but the name
// blank and unterminated).
struct Texts {
  const char* drive;
  const char* group;
  const char* user;
  const char* name;
  const char* key;
};

struct Case {
  std::string what;
  TransferKind kind;
  Bytes bytes;
  std::optional<int64_t> fail_at;  // reads of this byte fail, and of
  int64_t fail_length;             // so many more (-1: of all after it)
  Status want;
  int16_t count;                   // when listed
  std::optional<Texts> texts;      // of every listed entry
};

std::vector<Case> cases() {
  using K = TransferKind;
  const std::string n20(20, 'N');
  const std::string t20(20, 'T');
  std::vector<Case> out = {
      {"length back onto the first header", K::headed, testing::damaged_transfer("headed-jumps-back"), {}, -1,
       Status::failed, 0, {}},
      {"length back onto the first header", K::virnax1, testing::damaged_transfer("virnax1-jumps-back"), {}, -1,
       Status::failed, 0, {}},
      {"length back onto the first header", K::virnax3, testing::damaged_transfer("virnax3-jumps-back"), {}, -1,
       Status::failed, 0, {}},
  };
  // Texts are cut at the width of their field, whatever follows them.
  static const std::string headed_name = t20, image_name = n20;
  out.push_back({"unterminated texts", K::headed, testing::damaged_transfer("headed-unterminated"), {}, -1, Status::ok, 2,
                 Texts{"T", "TTTT", "TTTTTT", headed_name.c_str(), "TTTTTT"}});
  out.push_back({"unterminated texts", K::v1r5, testing::damaged_transfer("v1r5-unterminated"), {}, -1, Status::ok, 2,
                 Texts{"C", "V1R5", "UUUUUU", image_name.c_str(), "KKKKKK"}});
  out.push_back({"unterminated texts", K::virnax1, testing::damaged_transfer("virnax1-unterminated"), {}, -1, Status::ok,
                 2, Texts{"C", "ZOL", "UUUUUU", image_name.c_str(), "KKKKKK"}});
  out.push_back({"unterminated texts", K::virnax3, testing::damaged_transfer("virnax3-unterminated"), {}, -1, Status::ok,
                 2, Texts{nullptr, nullptr, nullptr, image_name.c_str(), nullptr}});
  for (K kind : {K::headed, K::v1r5, K::virnax1, K::virnax3}) {
    testing::BuiltTransfer built = testing::transfer_of_models(kind, 3);
    const Bytes& three = built.bytes;
    int64_t second = built.offsets[1];
    int64_t header = kind == K::headed ? 256 : kind == K::v1r5 ? 0 : 128;
    out.push_back({"reads fail from the second header on", kind, three, second, -1, Status::failed, 0, {}});
    out.push_back({"one bad byte in the second header", kind, three, second + 10, 1, Status::failed, 0, {}});
    if (kind != K::headed) {
      // The readers take the name and counts from the body: past its header.
      out.push_back({"one bad byte in the second body", kind, three, second + header + 40, 1, Status::failed, 0, {}});
    }
    out.push_back({"10000 models", kind, testing::transfer_of_models(kind, 10000).bytes, {}, -1, Status::ok, 10000, {}});
    out.push_back({"10001 models", kind, testing::transfer_of_models(kind, 10001).bytes, {}, -1, Status::failed, 0, {}});
  }
  return out;
}

TEST(DamagedTransferFiles, EveryReaderEndsAndListsOnlyWhatItRead) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(std::string(kind_name(c.kind)) + ": " + c.what);
    File file = c.fail_at ? testing::memory_file_failing_at(c.bytes, *c.fail_at, c.fail_length) : testing::memory_file(c.bytes);
    Listing l = list(file, format_of(c.kind));
    EXPECT_EQ(l.result, c.want);
    if (l.result != Status::ok || c.want != Status::ok) continue;
    EXPECT_EQ(l.count, c.count);
    for (const ModelEntry& e : l.entries) {
      // Every text stays inside its field, also where the file gave none.
      ASSERT_NE(text(e.name), "<no NUL>");
      if (c.kind != TransferKind::virnax3) {
        ASSERT_NE(text(e.location.drive), "<no NUL>");
        ASSERT_NE(text(e.location.group), "<no NUL>");
        ASSERT_NE(text(e.location.user), "<no NUL>");
        ASSERT_NE(text(e.key), "<no NUL>");
      }
      if (!c.texts) continue;
      EXPECT_EQ(text(e.name), c.texts->name);
      if (c.kind == TransferKind::virnax3) continue;
      EXPECT_EQ(text(e.location.drive), c.texts->drive);
      EXPECT_EQ(text(e.location.group), c.texts->group);
      EXPECT_EQ(text(e.location.user), c.texts->user);
      EXPECT_EQ(text(e.key), c.texts->key);
    }
  }
}

// CI replays the fuzz corpus: it must hold each damaged file as built here.
TEST(DamagedTransferFiles, StandInTheFuzzCorpus) {
  for (const testing::DamagedTransfer& d : testing::damaged_transfers()) {
    SCOPED_TRACE(d.name);
    std::string path = std::string(ZARN_SOURCE_DIR) + "/tests/transfer/corpus/" + d.name;
    File f;
    ASSERT_EQ(host().open(path.c_str(), kOpenRead, &f), HostError::ok);
    Bytes held(static_cast<size_t>(f.length()));
    ASSERT_EQ(f.read(held.data(), held.size()), static_cast<int64_t>(held.size()));
    EXPECT_EQ(held, d.bytes);
  }
}

}  // namespace
}  // namespace zarn
