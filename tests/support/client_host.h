// A host that stands for one client of a shared file system: every device
// number it reports (a path's stat, a folder's stat and info, an open
// file's info) is the real one plus this client's offset, as two mounts of
// one file system give one file two device numbers while its file number
// stays. Its folders may also answer a mount of the test's choosing, and
// may lack the rename that keeps an existing name and hard links (as rclone
// and s3fs do).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/testing/faulty_host.h"
#include "platform/testing/file_wrapper.h"
#include "platform/testing/folder_wrapper.h"

namespace zarn::testing {

class ClientHost : public HostWrapper {
 public:
  ClientHost(Host& target, uint64_t device_offset) : HostWrapper(target), offset_(device_offset) {}

  // The mount every folder opened through this host answers (nothing: the
  // real one).
  void set_mount(std::optional<MountFacts> mount) { mount_ = std::move(mount); }
  // rename_new and link fail as on a file system that has neither.
  void lack_no_replace_rename(bool on) { lack_rename_ = on; }

  HostError stat(std::string_view path, FileInfo* out) override {
    const HostError e = HostWrapper::stat(path, out);
    if (e == HostError::ok) out->device += offset_;
    return e;
  }
  HostError open(std::string_view path, unsigned flags, File* out) override {
    File inner;
    const HostError e = HostWrapper::open(path, flags, &inner);
    if (e == HostError::ok) *out = File(std::make_unique<ClientFile>(std::move(inner), offset_));
    return e;
  }
  HostError open_folder(std::string_view path, Folder* out) override {
    Folder inner;
    const HostError e = HostWrapper::open_folder(path, &inner);
    if (e == HostError::ok) *out = Folder(std::make_unique<ClientFolder>(std::move(inner), *this));
    return e;
  }

 private:
  class ClientFile : public FileWrapper {
   public:
    ClientFile(File inner, uint64_t offset) : FileWrapper(std::move(inner)), offset_(offset) {}
    HostError info(FileInfo* out) override {
      const HostError e = FileWrapper::info(out);
      if (e == HostError::ok) out->device += offset_;
      return e;
    }

   private:
    uint64_t offset_;
  };

  class ClientFolder : public FolderWrapper {
   public:
    ClientFolder(Folder inner, ClientHost& owner) : FolderWrapper(std::move(inner)), owner_(owner) {}
    HostError open(std::string_view name, unsigned flags, File* out) override {
      File inner;
      const HostError e = FolderWrapper::open(name, flags, &inner);
      if (e == HostError::ok) *out = File(std::make_unique<ClientFile>(std::move(inner), owner_.offset_));
      return e;
    }
    HostError stat(std::string_view name, FileInfo* out) override {
      const HostError e = FolderWrapper::stat(name, out);
      if (e == HostError::ok) out->device += owner_.offset_;
      return e;
    }
    HostError rename_new(std::string_view from, std::string_view to) override {
      failure_.clear();
      if (!owner_.lack_rename_) return FolderWrapper::rename_new(from, to);
      failure_ = "the file system has no rename that keeps an existing name (renameat2 with RENAME_NOREPLACE: "
                 "Invalid argument) and no hard links to stand in for it (linkat: Input/output error)";
      return HostError::io_error;
    }
    HostError link(std::string_view existing, std::string_view name) override {
      return owner_.lack_rename_ ? HostError::io_error : FolderWrapper::link(existing, name);
    }
    HostError info(FileInfo* out) override {
      const HostError e = FolderWrapper::info(out);
      if (e == HostError::ok) out->device += owner_.offset_;
      return e;
    }
    HostError mount_facts(MountFacts* out) override {
      if (!owner_.mount_) return FolderWrapper::mount_facts(out);
      *out = *owner_.mount_;
      return HostError::ok;
    }
    std::string failure_text() override { return owner_.lack_rename_ ? failure_ : FolderWrapper::failure_text(); }

   private:
    ClientHost& owner_;
    std::string failure_;
  };

  uint64_t offset_;
  std::optional<MountFacts> mount_;
  bool lack_rename_ = false;
};

// A mount of the given type and file system options, as the table gives it.
inline MountFacts mount_of(std::string type, std::string options = "rw", std::string source = "server:/export") {
  MountFacts m;
  m.mount_id = 99;
  m.mount_point = "/mnt/store";
  m.type = std::move(type);
  m.source = std::move(source);
  m.options = "rw,relatime," + std::move(options);
  return m;
}

}  // namespace zarn::testing
