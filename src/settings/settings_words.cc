/*
 * Translates between setting words and stored values through three constant tables, each searched
 * from the top in both directions, so the reader and the writer share one list of choices. The
 * first match wins, which is why letters, codes and first symbol characters must stay unique
 * within a table. Returned words and symbols point into constant text and need no freeing.
 */
#include "settings/settings_words.h"

namespace zarn {

namespace {

struct EndCondition {
  const char* word;  // upper case, as the reader compares it
  int16_t code;
};

const EndCondition kEndConditions[] = {{"NONE", 0},     {"ARROW", 1},      {"45ARROW", 9},    {"60ARROW", 11}, {"DOT", 3},
                                       {"DOTPLUS", 14}, {"SLASHPLUS", 13}, {"ANSIARROW", 17}, {"SLASH", 15}};

struct PointSymbol {
  const char* word;  // as the writer writes it
  char letter;       // the first letter, upper case
  const char* symbol;
};

// The word "dot" is found by 'D' and stored as "@"; the writer looks up '@' and gets "dot" again.
const PointSymbol kPointSymbols[] = {{"star", 'S', "*"},   {"X", 'X', "X"},   {"plus", 'P', "+"},
                                     {"circle", 'C', "O"}, {"dot", 'D', "@"}, {"box", 'B', "[]"}};

struct SidebarPlacement {
  const char* word;
  char letter;
  uint8_t code;
};

constexpr uint8_t kSidebarOff = 2;

const SidebarPlacement kSidebarPlacements[] = {
    {"left", 'L', 0}, {"right", 'R', 1}, {"off", 'O', kSidebarOff}, {"top", 'T', 3}, {"bottom", 'B', 4}};

}  // namespace

std::optional<int16_t> dim_end_cond_code(std::string_view upper_word) {
  for (const EndCondition& e : kEndConditions) {
    if (upper_word == e.word) return e.code;
  }
  return std::nullopt;
}

const char* dim_end_cond_word(int16_t code) {
  for (const EndCondition& e : kEndConditions) {
    if (e.code == code) return e.word;
  }
  return "";  // an unknown code writes nothing after "="
}

// The compare is exact, so a lower-case letter finds nothing.
std::optional<std::string_view> point_symbol_of_letter(char letter) {
  for (const PointSymbol& p : kPointSymbols) {
    if (p.letter == letter) return p.symbol;
  }
  return std::nullopt;
}

// One character is enough even for the box, whose "[]" is found by '['.
const char* point_symbol_word(char symbol) {
  for (const PointSymbol& p : kPointSymbols) {
    if (p.symbol[0] == symbol) return p.word;
  }
  return "";
}

// Unlike the other two lookups, this one cannot report a miss: 'Z' gives 2, the same as "off".
uint8_t sidebar_placement_of_letter(char letter) {
  for (const SidebarPlacement& s : kSidebarPlacements) {
    if (s.letter == letter) return s.code;
  }
  return kSidebarOff;
}

const char* sidebar_placement_word(uint8_t code) {
  for (const SidebarPlacement& s : kSidebarPlacements) {
    if (s.code == code) return s.word;
  }
  return "";
}

}  // namespace zarn
