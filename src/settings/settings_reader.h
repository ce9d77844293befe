// Reading the product settings file zarn.ini into a SettingsRecord: the
// section "[qv_defaults]" (and every section after it) pairs keys with
// values; the key table reads each value into its field.
#pragma once

#include <cstddef>
#include <optional>

#include "settings/settings_record.h"

namespace zarn {

// Room for the text settings_check writes; a longer text is cut.
inline constexpr size_t SETTINGS_MESSAGE_SIZE = 512;

// Start-up entry: gives `record` its defaults, then reads the settings file
// (searched for from `drive`; `path` is the caller's 80-byte buffer and
// receives the file's path). True when a file was read; the record keeps
// its defaults when there is no file.
[[nodiscard]] bool settings_load(char drive, char* path, SettingsRecord* record);

// Mode 0 searches for the settings file and leaves its path in `path` (80
// bytes); other modes read the caller's `path`. True when the file was
// read, false when it is missing or cannot be opened.
[[nodiscard]] bool settings_read_file(int mode, char drive, char* path, SettingsRecord* record);

// A key of the table: reads a raw value into the key's field.
class SettingsKey {
 public:
  void apply(const char* value, SettingsRecord& record) const;

 private:
  friend std::optional<SettingsKey> find_settings_key(const char* key);
  explicit SettingsKey(size_t entry) : entry_(entry) {}
  size_t entry_;
};

// The table's key `key` (upper case, matched exactly); absent when `key` is
// null or no key of the table.
[[nodiscard]] std::optional<SettingsKey> find_settings_key(const char* key);

// Reads the raw `value` into `record` for `key`; false, with `record`
// unchanged, when `key` is no key of the table.
[[nodiscard]] bool settings_apply(const char* key, const char* value, SettingsRecord& record);

// True when `value` is allowed for `key`; false otherwise, with the error
// text in `message` (SETTINGS_MESSAGE_SIZE bytes). `record` gives the
// current dim_length_format for DIM_LENGTH_PRECISION (the decimal limit
// when null).
[[nodiscard]] bool settings_check(const char* key, const char* value, char* message, const SettingsRecord* record);

// settings_check and beyond it everything the reader would not take as
// written: a drawing identifier field list that the reader would refuse or
// read otherwise than it looks (a name of more than two characters, a width
// that is not a number from 1 up, more than eight fields, more than 20
// characters in all), a set field that names none of `record`'s fields, a
// text longer than its field of the record holds. MAX_MODEL_SIZE also
// takes -1, the default, which reads as 65535 (no limit). The answer and
// `message` as settings_check.
[[nodiscard]] bool settings_check_value(const char* key, const char* value, char* message,
                                        const SettingsRecord* record);

}  // namespace zarn
