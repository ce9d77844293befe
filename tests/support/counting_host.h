// A host that counts how often the folders it opens have their names read
// whole (Folder::list) and how often a DOS directory search runs (find):
// the calls whose cost grows with the size of a group. Every other call is
// forwarded as it is.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/testing/faulty_host.h"

namespace zarn::testing {

class ListingCounter : public HostWrapper {
 public:
  using HostWrapper::HostWrapper;
  int listings = 0;
  int searches = 0;

  HostError find(std::string_view pattern, uint8_t mask, std::vector<DirEntry>* out) override {
    ++searches;
    return HostWrapper::find(pattern, mask, out);
  }
  HostError open_folder(std::string_view path, Folder* out) override {
    Folder inner;
    const HostError e = HostWrapper::open_folder(path, &inner);
    if (e == HostError::ok) *out = Folder(std::make_unique<CountedFolder>(std::move(inner), listings));
    return e;
  }

 private:
  class CountedFolder : public FolderImpl {
   public:
    CountedFolder(Folder inner, int& listings) : inner_(std::move(inner)), listings_(listings) {}
    HostError list(std::vector<FolderEntry>* out) override {
      ++listings_;
      return inner_.list(out);
    }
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
    HostError mount_facts(MountFacts* out) override { return inner_.mount_facts(out); }

   private:
    Folder inner_;
    int& listings_;
  };
};

}  // namespace zarn::testing
