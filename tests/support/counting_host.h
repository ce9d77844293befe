// A host that counts how often the folders it opens have their names read
// whole (Folder::list) and how often a DOS directory search runs (find):
// the calls whose cost grows with the size of a group. Every other call is
// forwarded as it is.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/testing/faulty_host.h"
#include "platform/testing/folder_wrapper.h"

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
  class CountedFolder : public FolderWrapper {
   public:
    CountedFolder(Folder inner, int& listings) : FolderWrapper(std::move(inner)), listings_(listings) {}
    HostError list(std::vector<FolderEntry>* out) override {
      ++listings_;
      return FolderWrapper::list(out);
    }

   private:
    int& listings_;
  };
};

}  // namespace zarn::testing
