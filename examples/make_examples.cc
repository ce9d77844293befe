// Writes the shipped sample transfer files (one per importable format) and
// the seed corpus of the transfer-format fuzz target, from the transfer file
// builder of the tests:
//   make_examples <examples folder> [<corpus folder>]
// and the inputs of the benchmark: a headed file of <count> models whose main
// files are <size> bytes each (no revision files), and, when a folder is
// given, each main file as a file of its own there:
//   make_examples bench <file> <count> <size> [<folder>]
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/damaged_transfers.h"
#include "support/transfer_builder.h"

namespace {

using zarn::testing::Bytes;
using zarn::testing::ModelDesc;
using zarn::testing::TransferKind;
using zarn::testing::TransferDesc;

// Names are drawing identifiers: a 16-character part number, then a
// 4-character sheet number.
std::string drawing(const std::string& part, const std::string& sheet) {
  std::string name = part;
  name.resize(16, ' ');
  return name + sheet;
}

ModelDesc sample(const std::string& part, const std::string& sheet, const std::string& text, uint8_t seed) {
  ModelDesc m;
  m.name = drawing(part, sheet);
  m.key = "0100" + std::to_string(10 + seed);
  m.owner = "DESIGN";
  m.group = "LIB";
  m.text = text;
  m.seed = seed;
  m.count_a = 24;
  m.count_b = 8;
  return m;
}

std::vector<ModelDesc> parts() {
  ModelDesc bolt6 = sample("BOLT-M6", "1", "HEX BOLT M6 X 20, STEEL 8.8", 1);
  bolt6.revisions = {{1, Bytes(64, 'a')}, {2, Bytes(96, 'b')}};
  ModelDesc bolt8 = sample("BOLT-M8", "1", "HEX BOLT M8 X 30, STEEL 8.8", 2);
  ModelDesc nut6 = sample("NUT-M6", "1", "HEX NUT M6, STEEL 8", 3);
  nut6.access = 3;  // read only
  ModelDesc washer = sample("WASHER-6", "2", "PLAIN WASHER 6.4", 4);
  washer.p_flag = 1;
  return {bolt6, bolt8, nut6, washer};
}

TransferDesc file_of(TransferKind kind, std::vector<ModelDesc> models) {
  TransferDesc s;
  s.kind = kind;
  s.models = std::move(models);
  return s;
}

// Small inputs of every shape the readers meet, well formed and not.
std::vector<std::pair<std::string, Bytes>> seeds() {
  ModelDesc tiny;
  tiny.name = "SEED";
  tiny.count_a = 1;
  tiny.count_b = 0;
  ModelDesc rev = tiny;
  rev.revisions = {{1, Bytes(3, 'r')}};
  ModelDesc back = tiny;
  back.stated_length = -300;
  TransferDesc miscounted = file_of(TransferKind::headed, {tiny, tiny});
  miscounted.count = 5;
  using zarn::testing::build_transfer_file;
  std::vector<std::pair<std::string, Bytes>> out = {
      {"headed", build_transfer_file(file_of(TransferKind::headed, {tiny, rev}))},
      {"headed-empty", build_transfer_file(file_of(TransferKind::headed, {}))},
      {"headed-miscounted", build_transfer_file(miscounted)},
      {"headed-backwards", build_transfer_file(file_of(TransferKind::headed, {back}))},
      {"v1r5", build_transfer_file(file_of(TransferKind::v1r5, {tiny, tiny}))},
      {"virnax1", build_transfer_file(file_of(TransferKind::virnax1, {tiny, tiny}))},
      {"virnax3", build_transfer_file(file_of(TransferKind::virnax3, {tiny}))},
      {"virnax-backwards", build_transfer_file(file_of(TransferKind::virnax1, {back}))},
  };
  for (auto& d : zarn::testing::damaged_transfers()) out.emplace_back(d.name, std::move(d.bytes));
  return out;
}

bool write(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// A main file of `size` bytes: a model image, lengthened with filler when
// the image's counts cannot describe that size.
Bytes bench_main_file(uint32_t index, size_t size) {
  char part[17];
  std::snprintf(part, sizeof part, "PART-%05u", index);
  ModelDesc m = sample(part, "1", "BENCHMARK MODEL", static_cast<uint8_t>(index));
  size_t words = size > 260 ? (size - 256) / 4 : 1;
  m.count_a = static_cast<uint16_t>(words > 65535 ? 1 : words);
  m.count_b = 0;
  Bytes main = zarn::testing::make_model_image(m);
  for (size_t i = main.size(); i < size; ++i) main.push_back(static_cast<uint8_t>(i * 7 + index));
  return main;
}

int bench(const std::string& file, uint32_t count, size_t size, const char* folder) {
  FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) return 1;
  Bytes header = zarn::testing::headed_file_header(static_cast<int16_t>(count));
  bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
  for (uint32_t i = 0; ok && i < count; ++i) {
    Bytes main = bench_main_file(i, size);
    ModelDesc m;
    m.name = drawing("PART-" + std::to_string(i), "1");
    Bytes block = zarn::testing::model_block_header(m, static_cast<int32_t>(main.size()), 0);
    // The block header names the model as its image does.
    std::copy(main.begin() + 24, main.begin() + 44, block.begin() + 26);
    ok = std::fwrite(block.data(), 1, block.size(), out) == block.size() &&
         std::fwrite(main.data(), 1, main.size(), out) == main.size();
    if (ok && folder) {
      char name[32];
      std::snprintf(name, sizeof name, "/model%05u.bin", i);
      ok = write(std::string(folder) + name, main);
    }
  }
  return std::fclose(out) == 0 && ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_examples <examples folder> [<corpus folder>]\n");
    return 2;
  }
  if (std::string(argv[1]) == "bench") {
    if (argc < 5) return 2;
    return bench(argv[2], static_cast<uint32_t>(std::stoul(argv[3])), std::stoull(argv[4]), argc > 5 ? argv[5] : nullptr);
  }
  std::string out = argv[1];
  bool ok = write(out + "/parts.dat", zarn::testing::build_transfer_file(file_of(TransferKind::headed, parts()))) &&
            write(out + "/parts_v1r5.dat", zarn::testing::build_transfer_file(file_of(TransferKind::v1r5, parts()))) &&
            write(out + "/parts_virnax1.dat",
                  zarn::testing::build_transfer_file(file_of(TransferKind::virnax1, parts())));
  if (argc > 2) {
    for (const auto& [name, bytes] : seeds()) ok = write(std::string(argv[2]) + "/" + name, bytes) && ok;
  }
  if (!ok) std::fprintf(stderr, "make_examples: cannot write the files\n");
  return ok ? 0 : 1;
}
