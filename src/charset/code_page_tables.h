// The byte converters between the store's set, the Windows set and the PC
// code pages 437 and 850. Codes without a counterpart become '#' toward the
// Windows and PC sets and 'e' toward the store set.
#pragma once

#include <cstdint>

namespace zarn {

uint8_t store_to_ansi(uint8_t c);
uint8_t pc437_to_ansi(uint8_t c);
uint8_t pc850_to_ansi(uint8_t c);
uint8_t ansi_to_pc437(uint8_t c);
uint8_t ansi_to_pc850(uint8_t c);
uint8_t ansi_to_store(uint8_t c);
uint8_t pc437_to_store(uint8_t c);
uint8_t store_to_pc437(uint8_t c);
uint8_t pc850_to_store(uint8_t c);
uint8_t store_to_pc850(uint8_t c);

}  // namespace zarn
