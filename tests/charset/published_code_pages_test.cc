// Every code of every converter table against the published code pages: the
// PC code pages come from tests/charset/data/published_code_pages.h
// (generated from Python's codecs), the Windows set is ISO 8859-1 in its
// printable range, and the store set is code page 437 with letters and signs
// of its own. What the tables do otherwise is named below, code by code.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "charset/code_page_tables.h"
#include "charset/data/published_code_pages.h"

namespace zarn {
namespace {

using testing::kPublished437;
using testing::kPublished850;
using Converter = uint8_t (*)(uint8_t);
using Exceptions = std::map<uint8_t, uint8_t>;

constexpr uint8_t kHash = '#';  // no counterpart, toward the Windows and PC sets
constexpr uint8_t kE = 'e';     // no counterpart, toward the store set
constexpr int kNone = -1;

std::string hex(unsigned c) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", c);
  return text;
}

// No-break space and the C1 codes have no printed form.
bool ansi_printable(int u) { return (u >= 0x20 && u <= 0x7E) || (u >= 0xA1 && u <= 0xFF); }

int pc_to_ansi(const uint16_t* pc, uint8_t c) { return ansi_printable(pc[c]) ? pc[c] : kHash; }

int ansi_to_pc(const uint16_t* pc, uint8_t a) {
  if (!ansi_printable(a)) return kHash;
  for (int b = 0; b < 0x100; ++b) {
    if (pc[b] == a) return b;
  }
  return kHash;
}

// The store's own codes and the Windows character each stands for (none:
// a sign that the Windows set lacks). Every other store code from 0x7C up is
// the code page 437 character of that code.
const std::map<uint8_t, int> kStoreOwn = {
    {0xB0, 0xA7}, {0xB1, 0xA4}, {0xB2, 0xA8}, {0xB3, 0xA9}, {0xB4, kNone}, {0xB5, 0xAE}, {0xB6, kNone},
    {0xB7, 0xB9}, {0xB8, 0xB3}, {0xB9, kNone}, {0xBA, 0xBE}, {0xBB, 0xC0}, {0xBC, 0xC1}, {0xBD, 0xC2},
    {0xBE, 0xC3}, {0xBF, 0xD7}, {0xC0, kNone}, {0xC1, 0xC8}, {0xC2, 0xCA}, {0xC3, 0xCB}, {0xC4, 0xCC},
    {0xC5, 0xCD}, {0xC6, 0xCE}, {0xC7, 0xCF}, {0xC8, 0xD0}, {0xC9, 0xD2}, {0xCA, 0xD3}, {0xCB, 0xD4},
    {0xCC, 0xD5}, {0xCD, 0xD8}, {0xCE, 0xD9}, {0xCF, 0xDA}, {0xD0, 0xDB}, {0xD1, 0xDD}, {0xD2, 0xDE},
    {0xD3, 0xE3}, {0xD4, 0xF0}, {0xD5, 0xF5}, {0xD6, 0xF8}, {0xD7, 0xFD}, {0xD8, 0xFE}, {0xF8, kNone},
    {0xFA, 0xB0},
};

// The character of a store code from 0x7B up, or kNone.
int store_char(uint8_t c) {
  if (c == 0x7B) return kNone;  // the store writes its brace as 0x08
  auto own = kStoreOwn.find(c);
  return own != kStoreOwn.end() ? own->second : kPublished437[c];
}

int store_to_ansi_expected(uint8_t c) {
  int u = store_char(c);
  return ansi_printable(u) ? u : kHash;
}

int ansi_to_store_expected(uint8_t a) {
  if (!ansi_printable(a)) return kE;
  for (int c = 0x7B; c < 0x100; ++c) {
    if (store_char(static_cast<uint8_t>(c)) == a) return c;
  }
  return kE;
}

// Where the tables depart from the plain mapping of characters. The ASCII
// stand-ins | and - take the broken bar, soft hyphen and macron, and * the
// multiplication sign, where code page 437 lacks them.
const Exceptions kToAnsi437 = {{0x7E, kHash}};
const Exceptions kFromAnsi437 = {{0x7E, kHash}, {0xA6, '|'}, {0xAD, '-'}, {0xAF, '-'}, {0xD7, '*'}};
const Exceptions kToAnsi850 = {{0x98, kHash}, {0xDD, kHash}, {0xEE, kHash}, {0xEF, kHash}, {0xF0, kHash},
                               {0xF7, kHash}};
const Exceptions kFromAnsi850 = {{0xA6, '|'}, {0xAD, '-'}, {0xAF, '-'}, {0xB4, kHash}, {0xB8, kHash}};
const Exceptions kFromAnsiStore = {{0x7B, 0x08}, {0xA6, '|'}, {0xAD, '-'}, {0xAF, '-'}};
// Between the store set and 850 the tables carry what the Windows set also
// has, and the florin, which 437 (and so the store set) and 850 both hold at
// 0x9F.
const Exceptions kStoreAnd850 = {{0x9F, 0x9F}};

int with(const Exceptions& e, uint8_t c, int plain) {
  auto it = e.find(c);
  return it != e.end() ? it->second : plain;
}

int expected_ansi_to_pc850(uint8_t a) { return with(kFromAnsi850, a, ansi_to_pc(kPublished850, a)); }
int expected_pc850_to_ansi(uint8_t b) { return with(kToAnsi850, b, pc_to_ansi(kPublished850, b)); }
int expected_ansi_to_store(uint8_t a) { return with(kFromAnsiStore, a, ansi_to_store_expected(a)); }

struct Table {
  const char* name;
  Converter convert;
  int first;
  int last;
  int (*expected)(uint8_t);
};

const Table kTables[] = {
    {"pc437_to_ansi", pc437_to_ansi, 0x7B, 0xFF,
     [](uint8_t c) { return with(kToAnsi437, c, pc_to_ansi(kPublished437, c)); }},
    {"ansi_to_pc437", ansi_to_pc437, 0x7B, 0xFF,
     [](uint8_t a) { return with(kFromAnsi437, a, ansi_to_pc(kPublished437, a)); }},
    {"pc850_to_ansi", pc850_to_ansi, 0x7B, 0xFF, expected_pc850_to_ansi},
    {"ansi_to_pc850", ansi_to_pc850, 0x7B, 0xFF, expected_ansi_to_pc850},
    {"store_to_ansi", store_to_ansi, 0x7B, 0xFF, store_to_ansi_expected},
    {"ansi_to_store", ansi_to_store, 0x7B, 0xFF, expected_ansi_to_store},
    {"store_to_pc850", store_to_pc850, 0x9B, 0xFC,
     [](uint8_t c) {
       int a = store_to_ansi_expected(c);
       return with(kStoreAnd850, c, a == kHash ? kHash : expected_ansi_to_pc850(static_cast<uint8_t>(a)));
     }},
    {"pc850_to_store", pc850_to_store, 0x9B, 0xFC,
     [](uint8_t b) {
       int a = expected_pc850_to_ansi(b);
       return with(kStoreAnd850, b, a == kHash ? kE : expected_ansi_to_store(static_cast<uint8_t>(a)));
     }},
};

TEST(PublishedCodePages, EveryCodeOfEveryTable) {
  for (const Table& t : kTables) {
    SCOPED_TRACE(t.name);
    for (int c = t.first; c <= t.last; ++c) {
      EXPECT_EQ(hex(t.convert(static_cast<uint8_t>(c))), hex(static_cast<unsigned>(t.expected(static_cast<uint8_t>(c)))))
          << "for " << hex(static_cast<unsigned>(c));
    }
  }
}

}  // namespace
}  // namespace zarn
