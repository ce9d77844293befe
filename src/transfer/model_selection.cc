#include "transfer/model_selection.h"

#include <cstring>

#include "store/model_entry.h"
#include "store/model_files.h"
#include "store/record_table.h"
#include "store/store_target.h"

namespace zarn {
namespace {

bool occurs_in(const char* text, const char* pattern) { return std::strstr(text, pattern) != nullptr; }

// The model's 58-character text from its model file in the store (in the
// group the entry names); a file that cannot be read gives an empty text,
// which matches nothing.
bool text_holds(const ModelEntry& model, const char* pattern) {
  char text[59] = {};
  if (read_model_text(resolve_target(model.location), model.key, text) != Status::ok) return false;
  text[58] = 0;
  return occurs_in(text, pattern);
}

bool selects(const ModelEntry& e, const char* pattern, int16_t mode) {
  if (mode == MATCH_NAME_PATTERN) return is_name_pattern_match(e.name, pattern);
  char name[21];
  std::memcpy(name, e.name, 20);
  name[20] = 0;
  if ((mode == MATCH_NAME_TEXT || mode == MATCH_NAME_OR_TEXT) && occurs_in(name, pattern)) return true;
  if (mode == MATCH_MODEL_TEXT || mode == MATCH_NAME_OR_TEXT) return text_holds(e, pattern);
  return false;
}

}  // namespace

bool is_name_pattern_match(const char* name, const char* pattern) {
  for (int p = 0; p < 20; ++p) {
    if (pattern[p] != '?' && name[p] != pattern[p]) return false;
  }
  return true;
}

void select_models(const RecordTable& source, uint32_t count, const char* pattern, int16_t mode,
                   RecordTable& destination, uint32_t* selected) {
  *selected = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // The entry moves as its 49 bytes, exactly as the source holds it.
    uint8_t bytes[kModelEntrySize];
    source.get_bytes(i, bytes);
    if (selects(decode_model_entry(bytes), pattern, mode)) destination.put_bytes((*selected)++, bytes);
  }
}

}  // namespace zarn
