// Transfer files damaged in the ways that the directory readers must survive,
// shared by the reader tests and the fuzz corpus (examples/make_examples.cc
// writes each under its name into tests/transfer/corpus/).
#pragma once

#include <string>
#include <vector>

#include "support/transfer_builder.h"

namespace zarn::testing {

struct DamagedTransfer {
  std::string name;  // its file name in the corpus
  TransferKind kind;  // the format it was built as
  Bytes bytes;
};

// The damaged files small enough for the corpus: for each format with
// lengths, a second entry whose length leads back onto the first entry's
// valid header; for each format, entries whose text fields carry no
// terminator anywhere.
std::vector<DamagedTransfer> damaged_transfers();
// The one of that name (empty bytes when there is none).
Bytes damaged_transfer(const std::string& name);

// A file of `n` models of the smallest kind (images of 260 bytes).
BuiltTransfer transfer_of_models(TransferKind kind, uint32_t n);

}  // namespace zarn::testing
