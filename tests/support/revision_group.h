// A drive C with the group directory dravik/grp1 for tests of a model's
// revision files: a model of that group by key, revision files put there as
// the store leaves them, and their contents and attributes read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/testing/faulty_host.h"
#include "store/model_entry.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"

namespace zarn::testing {

inline ModelEntry model_with_key(const char* key, const char* user = "SMITH") {
  return model_entry({.user = user, .key = key});
}

class RevisionGroup : public ::testing::Test {
 protected:
  RevisionGroup() { code_page_.set_code_page(850); }

  // A revision file as the store leaves it: hidden and archive.
  void put_revision(const std::string& name, const std::string& content) {
    write_host_file(drive_.path("dravik/grp1/" + name), content);
    host().set_attributes("C:\\dravik\\grp1\\" + name, kAttrHidden | kAttrArchive);
  }
  std::string content(const std::string& name) {
    std::vector<uint8_t> b = read_host_file(drive_.path("dravik/grp1/" + name));
    return std::string(b.begin(), b.end());
  }
  uint8_t attributes(const std::string& name) {
    FileInfo info;
    EXPECT_EQ(host().stat("C:\\dravik\\grp1\\" + name, &info), HostError::ok) << name;
    return info.attributes;
  }

  TempDrive drive_{'C'};
  FaultyHost code_page_{host()};
  ScopedHost use_{&code_page_};
};

}  // namespace zarn::testing
