// A folder that forwards every call to the folder it wraps. Test doubles of
// a folder derive from it and override only the calls they change, so that
// a call added to FolderImpl reaches the real folder through every double
// instead of giving "invalid" in the doubles that were not told of it.
#pragma once

#include <utility>

#include "platform/host.h"

namespace zarn {

class FolderWrapper : public FolderImpl {
 public:
  explicit FolderWrapper(Folder inner) : inner_(std::move(inner)) {}

  HostError list(std::vector<FolderEntry>* out) override { return inner_.list(out); }
  HostError open(std::string_view name, unsigned flags, File* out) override { return inner_.open(name, flags, out); }
  HostError stat(std::string_view name, FileInfo* out) override { return inner_.stat(name, out); }
  HostError remove(std::string_view name) override { return inner_.remove(name); }
  HostError remove_lock_file(std::string_view name) override { return inner_.remove_lock_file(name); }
  HostError rename(std::string_view from, std::string_view to) override { return inner_.rename(from, to); }
  HostError rename_new(std::string_view from, std::string_view to) override { return inner_.rename_new(from, to); }
  HostError link(std::string_view existing, std::string_view name) override { return inner_.link(existing, name); }
  HostError move_up_new(std::string_view name, std::string_view to) override { return inner_.move_up_new(name, to); }
  HostError sync_parent_names() override { return inner_.sync_parent_names(); }
  HostError set_attributes(std::string_view name, uint8_t a) override { return inner_.set_attributes(name, a); }
  HostError sync() override { return inner_.sync(); }
  HostError sync_names() override { return inner_.sync_names(); }
  HostError info(FileInfo* out) override { return inner_.info(out); }
  HostError set_permissions(unsigned bits) override { return inner_.set_permissions(bits); }
  HostError free_space(int64_t* bytes) override { return inner_.free_space(bytes); }
  HostError mount_facts(MountFacts* out) override { return inner_.mount_facts(out); }
  std::string failure_text() override { return inner_.failure_text(); }

 protected:
  Folder& inner() { return inner_; }

 private:
  Folder inner_;
};

}  // namespace zarn
