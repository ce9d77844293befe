// Reading the product settings file zarn.ini into a SettingsRecord: the
// section "[qv_defaults]" (and every section after it) pairs keys with
// values; the key table reads each value into its field.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings/settings_record.h"

namespace zarn {

// Room for the text settings_check writes; a longer text is cut.
inline constexpr size_t SETTINGS_MESSAGE_SIZE = 512;

// Start-up entry: gives `record` its defaults, then reads the settings file
// (searched for from `drive`; `path` is the caller's 80-byte buffer and
// receives the file's path). 0 when a file was read, -1 otherwise; the
// record keeps its defaults when there is no file.
int16_t settings_load(char drive, char* path, SettingsRecord* record);

// Mode 0 searches for the settings file and leaves its path in `path` (80
// bytes); other modes read the caller's `path`. 0 when the file was read,
// -1 when it is missing or cannot be opened.
int16_t settings_read_file(int mode, char drive, char* path, SettingsRecord* record);

// 0 when `key` (upper case) is a key of the table, -1 otherwise. With
// `apply` 1 the raw `value` is read into `record`; with 0 nothing else
// happens and `record` may be null.
int16_t settings_apply(int apply, const char* key, const char* value, SettingsRecord* record);

// 0 when `value` is allowed for `key`; -1 otherwise, with the error text in
// `message` (SETTINGS_MESSAGE_SIZE bytes). `record` gives the current
// dim_length_format for DIM_LENGTH_PRECISION (the decimal limit when null).
int16_t settings_check(const char* key, const char* value, char* message, const SettingsRecord* record);

// settings_check and beyond it everything the reader would not take as
// written: a drawing identifier field list that the reader would refuse or
// read otherwise than it looks (a name of more than two characters, a width
// that is not a number from 1 up, more than eight fields, more than 20
// characters in all), a set field that names none of `record`'s fields, a
// text longer than its field of the record holds. MAX_MODEL_SIZE also
// takes -1, the default, which reads as 65535 (no limit). 0 or -1 with the
// reason in `message`, as settings_check.
int16_t settings_check_value(const char* key, const char* value, char* message, const SettingsRecord* record);

}  // namespace zarn
