// Test doubles of the profile face.
//
// ProfileHostWrapper forwards every call to another profile host.
// FaultyProfileHost forwards too, but:
//   fail_changes(change)      every profile change from now on is refused
//                             with this outcome, the profile left as it was
//   message_boxes(), errors() what the program showed and reported, kept
//                             here instead of shown
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/profile_host.h"

namespace zarn {

class ProfileHostWrapper : public ProfileHost {
 public:
  explicit ProfileHostWrapper(ProfileHost& target) : target_(target) {}

  std::string profile_string(std::string_view section, std::string_view key, std::string_view fallback) override {
    return target_.profile_string(section, key, fallback);
  }
  ProfileChange write_profile_string(std::string_view section, std::optional<std::string_view> key,
                                     std::optional<std::string_view> value) override {
    return target_.write_profile_string(section, key, value);
  }
  uint16_t windows_version() override { return target_.windows_version(); }
  void message_box(std::string_view title, std::string_view text) override { target_.message_box(title, text); }
  std::optional<std::string> env(std::string_view name) override { return target_.env(name); }
  void write_error(std::string_view text) override { target_.write_error(text); }

 protected:
  ProfileHost& target_;
};

class FaultyProfileHost : public ProfileHostWrapper {
 public:
  using ProfileHostWrapper::ProfileHostWrapper;

  void fail_changes(ProfileChange change) { failure_ = std::move(change); }
  // Each box as "title: text\n".
  const std::string& message_boxes() const { return boxes_; }
  const std::string& errors() const { return errors_; }

  ProfileChange write_profile_string(std::string_view section, std::optional<std::string_view> key,
                                     std::optional<std::string_view> value) override;
  void message_box(std::string_view title, std::string_view text) override;
  void write_error(std::string_view text) override { errors_.append(text); }

 private:
  std::optional<ProfileChange> failure_;
  std::string boxes_;
  std::string errors_;
};

}  // namespace zarn
