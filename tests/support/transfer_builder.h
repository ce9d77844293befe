// Builds transfer files and model images for tests from a small description,
// so that no test repeats the byte layouts of the four transfer formats:
//   headed   a 28-byte file header, then per model a 256-byte block header,
//            the main file and its revision blocks;
//   V1R5     model images back to back;
//   VIRNAX 1 per model a 128-byte entry header and a model image;
//   VIRNAX 3 per model a 128-byte entry header and a body with the name at 40.
// Texts are placed as given: names of a headed file are expected in the
// store's character set, the others in the active code page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarn::testing {

using Bytes = std::vector<uint8_t>;

enum class TransferKind { headed, v1r5, virnax1, virnax3 };

inline constexpr const char* kProductLine = "TORVI VEXAL ZARN V1R6";
inline constexpr const char* kVirnax1Version = "VIRNAX(V-1.60)";
inline constexpr const char* kVirnax3Version = "VIRNAX(V-3.00)";

struct RevisionDesc {
  int16_t number = 1;
  Bytes bytes;
};

struct ModelDesc {
  std::string name;             // blank-padded to 20 characters
  std::string key = "000001";   // blank-padded to 6 characters
  int16_t p_flag = 0;
  int16_t access = 1;           // 1 R/W, 2 PW, 3 RO
  int16_t o_flag = 0;
  std::string owner = "SMITH";  // image owner; user of a headed block
  std::string group = "GRP1";   // location of a headed block
  char drive = 'C';
  std::string text;             // the 58-character model text (image offset 60)
  uint16_t count_a = 8;         // image length is 256 + 4*(count_a + count_b);
                                // the counts themselves are its first 4 data bytes
  uint16_t count_b = 2;
  uint8_t seed = 1;             // varies the filler bytes between models
  // The main file carried instead of the built image (headed), or the
  // image/body carried instead of the built one (other formats).
  std::optional<Bytes> data;
  std::vector<RevisionDesc> revisions;  // headed only
  // A stated length other than the true one (broken files): the block
  // header's L, or the entry header's length.
  std::optional<int32_t> stated_length;
};

struct TransferDesc {
  TransferKind kind = TransferKind::headed;
  std::vector<ModelDesc> models;
  std::optional<int16_t> count = std::nullopt;             // headed count; default: the models
  std::string product_line = kProductLine;                 // headed
  std::optional<std::string> version_text = std::nullopt;  // VIRNAX; default by kind
};

struct BuiltTransfer {
  Bytes bytes;
  // Where each model starts: its block header, image or entry header.
  std::vector<uint32_t> offsets;
};

// A model of a headed transfer file: its name, filler seed and revisions.
ModelDesc headed_model(const std::string& name, uint8_t seed, std::vector<RevisionDesc> revisions = {});

// A model image as the store keeps a model file: owner at 2 (user + "00",
// 8 characters), entry area at 24 (name, key, "P"/"N", access digit,
// "O"/blank), model text at 60, filler, counts A and B at 256, then
// 4*(A+B) bytes of data.
Bytes make_model_image(const ModelDesc& m);
// The same behind an 8-byte version tag "VER....." (a tagged model file).
Bytes make_tagged_model_file(const ModelDesc& m);
// What a headed block carries as main file, or an image format as image.
Bytes model_data(const ModelDesc& m);

// The model file the store keeps for a model of a transfer file: its data
// with the owner (user + "00") and the entry area (name, key, flags) stamped
// at 2 and 24 of an untagged header.
Bytes stored_model_file(const ModelDesc& m, const std::string& user, const std::string& key);

// The pieces, for tests that assemble odd files themselves.
Bytes headed_file_header(int16_t count, const std::string& product_line = kProductLine);
Bytes model_block_header(const ModelDesc& m, int32_t length, int16_t revisions);
Bytes revision_block_header(const ModelDesc& m, int32_t length, int16_t number);
Bytes entry_header(int32_t length, const std::string& version_text);
Bytes virnax3_body(const ModelDesc& m);

BuiltTransfer build_transfer(const TransferDesc& desc);
Bytes build_transfer_file(const TransferDesc& desc);
// Builds and writes to a host path.
void write_transfer_file(const std::string& host_path, const TransferDesc& desc);

// "%-20.20s" of a name, as it stands in a model entry.
std::string pad_name(const std::string& name);

}  // namespace zarn::testing
