// A temporary folder that stands for a drive for the life of a test: sets
// ZARN_DRIVE_<L> to it (and restores the old value afterwards), removes it
// at the end. Also helpers to read and write host files directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarn::testing {

class TempDrive {
 public:
  explicit TempDrive(char letter = 'C');
  ~TempDrive();
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  char letter() const { return letter_; }
  const std::string& root() const { return root_; }
  // Host path of a path below the root written with "/" ("dravik/grp1").
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

 private:
  char letter_;
  std::string root_;
  std::optional<std::string> previous_;
};

// Sets an environment variable for a scope (unset when value is nullopt).
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Sets the process's file creation mask for a scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(unsigned mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  unsigned previous_;
};

// A fresh empty folder below the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::vector<uint8_t> read_host_file(const std::string& host_path);
void write_host_file(const std::string& host_path, const std::vector<uint8_t>& bytes);
void write_host_file(const std::string& host_path, const std::string& text);
bool host_file_exists(const std::string& host_path);
// Permission bits of a host file (st_mode & 07777), or -1.
int host_file_mode(const std::string& host_path);
void set_host_file_mode(const std::string& host_path, int mode);
// Sorted names in a host folder (without "." and "..").
std::vector<std::string> list_host_dir(const std::string& host_path);

}  // namespace zarn::testing
