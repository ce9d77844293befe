// The words of the settings keys whose values name one of a few choices:
// what the reader takes and the writer puts back. The reader takes the
// symbols and the sidebar placements by their first letter, the end
// conditions only whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zarn {

// DIM_END_COND: the code of an end condition word (upper case); absent for
// any other text.
[[nodiscard]] std::optional<int16_t> dim_end_cond_code(std::string_view upper_word);
// The word of a code; "" for a code without one.
const char* dim_end_cond_word(int16_t code);

// POINT_TYPE, GRID_TYPE: the symbol the word with the first letter `letter`
// (upper case) stands for; absent for a letter that begins none.
[[nodiscard]] std::optional<std::string_view> point_symbol_of_letter(char letter);
// The word of a symbol, by the symbol's first character; "" for none.
const char* point_symbol_word(char symbol);

// FKB_SIDEBAR_PLACEMENT: the code of the placement whose word begins with
// `letter` (upper case); off for a letter that begins none.
uint8_t sidebar_placement_of_letter(char letter);
// The word of a code; "" for a code without one.
const char* sidebar_placement_word(uint8_t code);

}  // namespace zarn
