/*
 * Turns model descriptions into the bytes of images, block headers and whole transfer files. The
 * builders size a buffer first and then write fields at fixed offsets over its zeros, blanks or
 * filler; build_transfer appends the finished pieces in file order. Filler depends on nothing but
 * seed and position, so a test can build the same description again to get the bytes it expects.
 */
#include "transfer_builder.h"

#include <algorithm>

#include "platform/bytes.h"
#include "temp_drive.h"

namespace zarn::testing {
namespace {

// Filler that differs from model to model and from byte to byte, so that a
// byte taken from the wrong place or the wrong model shows in a comparison.
uint8_t filler(uint8_t seed, size_t i) {
  // Seed 1 gives 38 at offset 0 and seed 2 gives 75. The i >> 8 term keeps the pattern from
  // repeating every 256 bytes: seed 1 at offset 256 gives 43, not 38 again.
  return static_cast<uint8_t>(seed * 37u + i * 13u + (i >> 8) * 5u + 1u);
}

void place(Bytes& out, size_t offset, const std::string& text, size_t width, uint8_t pad) {
  put_text(out.data(), offset, text, width, pad);
}

// Text and its terminator in a field of `room` bytes (the rest left zero).
void place_terminated(Bytes& out, size_t offset, const std::string& text, size_t room) {
  // One byte is kept for the terminator, so room must be at least 1: a room of 5 takes "GRP1"
  // whole and cuts anything longer to 4 characters. The bytes after the terminator are not
  // touched, so they are zero only if the buffer was.
  size_t n = std::min(text.size(), room - 1);
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out.begin() + static_cast<std::ptrdiff_t>(offset));
  out[offset + n] = 0;
}

// Offsets 6 to 54 of a block header: the 49-byte model entry.
void place_entry(Bytes& h, const ModelDesc& m, const std::string& name) {
  put_i16le(h.data(), 6, m.p_flag);
  put_i16le(h.data(), 8, m.access);
  put_i16le(h.data(), 10, m.o_flag);
  place_terminated(h, 12, std::string(1, m.drive), 2);
  place_terminated(h, 14, m.group, 5);
  place_terminated(h, 19, m.owner, 7);
  // Name and key are blank-padded to full width, unlike the terminated texts before them, so their
  // zero bytes stand at fixed places, 46 and 54.
  place(h, 26, name, 20, ' ');
  h[46] = 0;
  place(h, 48, m.key, 6, ' ');
  h[54] = 0;
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

std::string pad_name(const std::string& name) {
  std::string s = name.substr(0, 20);
  s.resize(20, ' ');
  return s;
}

ModelDesc headed_model(const std::string& name, uint8_t seed, std::vector<RevisionDesc> revisions) {
  ModelDesc m;
  m.name = name;
  m.seed = seed;
  m.revisions = std::move(revisions);
  return m;
}

Bytes make_model_image(const ModelDesc& m) {
  // The default counts 8 and 2 give 40 data bytes, an image of 296.
  size_t data = 4u * (size_t{m.count_a} + m.count_b);
  Bytes img(256 + data);
  // Filler goes in first; whatever the fields below do not overwrite keeps it, most of the data
  // included.
  for (size_t i = 0; i < img.size(); ++i) img[i] = filler(m.seed, i);
  img[0] = 0;
  img[1] = 0;
  // The owner is cut at its first blank, so "SMITH" and "SMITH " both give "SMITH00"; without a
  // blank, find returns npos and substr takes the whole text.
  std::string owner = m.owner.substr(0, m.owner.find(' ')) + "00";
  place(img, 2, owner, 8, ' ');
  place(img, 24, m.name, 20, ' ');
  place(img, 44, m.key, 6, ' ');
  img[50] = m.p_flag == 1 ? 'P' : 'N';
  // Makes one digit character, so access has to be 0 to 9.
  img[51] = static_cast<uint8_t>('0' + m.access);
  img[52] = m.o_flag == 1 ? 'O' : ' ';
  place(img, 60, m.text, 58, ' ');
  // The counts are the first four data bytes: an image without data has no
  // room for them (the next image's first bytes stand there).
  if (img.size() >= 260) {
    put_u16le(img.data(), 256, m.count_a);
    put_u16le(img.data(), 258, m.count_b);
  }
  return img;
}

Bytes make_tagged_model_file(const ModelDesc& m) {
  // The tag moves every image offset up by 8: the name is at 32 here, not 24.
  Bytes out = {'V', 'E', 'R', ' ', '1', '.', '0', '0'};
  append(out, make_model_image(m));
  return out;
}

Bytes model_data(const ModelDesc& m) { return m.data ? *m.data : make_model_image(m); }

Bytes stored_model_file(const ModelDesc& m, const std::string& user, const std::string& key) {
  Bytes out = model_data(m);
  // Supplied data may be shorter than the stamped area, whose last byte is 53; a built image has
  // at least 256 bytes and is not changed here.
  if (out.size() < 54) out.resize(54, 0);
  place(out, 2, user.substr(0, user.find(' ')) + "00", 8, ' ');
  place(out, 24, m.name, 20, ' ');
  place(out, 44, key, 6, ' ');
  out[50] = m.p_flag == 1 ? 'P' : 'N';
  out[51] = static_cast<uint8_t>('0' + m.access);
  out[52] = m.o_flag == 1 ? 'O' : ' ';
  // make_model_image leaves filler at 53, so the stored file is not simply a copy of the image
  // even when owner, key and flags agree.
  out[53] = ' ';
  return out;
}

Bytes headed_file_header(int16_t count, const std::string& product_line) {
  Bytes h(28, 0);
  put_i16le(h.data(), 0, count);
  place(h, 2, product_line, 25, ' ');
  h[27] = 0;
  return h;
}

Bytes model_block_header(const ModelDesc& m, int32_t length, int16_t revisions) {
  Bytes h(256, 0);
  put_i32le(h.data(), 0, length);
  put_i16le(h.data(), 4, revisions);
  place_entry(h, m, m.name);
  return h;
}

Bytes revision_block_header(const ModelDesc& m, int32_t length, int16_t number) {
  Bytes h(256, 0);
  put_i32le(h.data(), 0, length);
  put_i16le(h.data(), 4, number);
  // A revision block repeats the model's flags, location and key but carries a blank name.
  place_entry(h, m, std::string(20, ' '));
  return h;
}

Bytes entry_header(int32_t length, const std::string& version_text) {
  // Bytes outside the length and the version text stay blank, where the headed block headers have
  // zeros.
  Bytes h(128, ' ');
  put_i32le(h.data(), 0, length);
  place(h, 16, version_text, 14, ' ');
  return h;
}

Bytes virnax3_body(const ModelDesc& m) {
  if (m.data) return *m.data;
  // The built body has a fixed size; count_a and count_b play no part in it.
  Bytes body(300);
  for (size_t i = 0; i < body.size(); ++i) body[i] = filler(m.seed, i);
  place(body, 40, m.name, 20, ' ');
  return body;
}

BuiltTransfer build_transfer(const TransferDesc& desc) {
  BuiltTransfer out;
  Bytes& b = out.bytes;
  if (desc.kind == TransferKind::headed) {
    // A given count goes into the header as it is, so a file can claim more or fewer models than
    // it holds.
    int16_t count = desc.count ? *desc.count : static_cast<int16_t>(desc.models.size());
    append(b, headed_file_header(count, desc.product_line));
  }
  std::string version = desc.version_text ? *desc.version_text
                        : desc.kind == TransferKind::virnax3 ? kVirnax3Version
                                                             : kVirnax1Version;
  for (const ModelDesc& m : desc.models) {
    // Taken before anything of the model is appended: the first model of a headed file starts at
    // 28. If it has a 296-byte main file and no revisions, the second starts at 28 + 256 + 296 =
    // 580.
    out.offsets.push_back(static_cast<uint32_t>(b.size()));
    switch (desc.kind) {
      case TransferKind::headed: {
        Bytes main = model_data(m);
        // A stated length changes only the number in the header; the main file is still appended
        // whole, and the offsets follow the real bytes.
        int32_t length = m.stated_length ? *m.stated_length : static_cast<int32_t>(main.size());
        append(b, model_block_header(m, length, static_cast<int16_t>(m.revisions.size())));
        append(b, main);
        for (const RevisionDesc& r : m.revisions) {
          // Revision blocks state their true length, whatever stated_length says.
          append(b, revision_block_header(m, static_cast<int32_t>(r.bytes.size()), r.number));
          append(b, r.bytes);
        }
        break;
      }
      case TransferKind::v1r5:
        // Images stand here without any header, so stated_length and the version text have no
        // effect.
        append(b, model_data(m));
        break;
      case TransferKind::virnax1:
      case TransferKind::virnax3: {
        // The two kinds share the entry header and differ in the body and the default version
        // text.
        Bytes body = desc.kind == TransferKind::virnax1 ? model_data(m) : virnax3_body(m);
        int32_t length = m.stated_length ? *m.stated_length : static_cast<int32_t>(body.size());
        append(b, entry_header(length, version));
        append(b, body);
        break;
      }
    }
  }
  return out;
}

Bytes build_transfer_file(const TransferDesc& desc) { return build_transfer(desc).bytes; }

void write_transfer_file(const std::string& host_path, const TransferDesc& desc) {
  write_host_file(host_path, build_transfer_file(desc));
}

}  // namespace zarn::testing
