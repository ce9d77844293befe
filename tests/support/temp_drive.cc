/*
 * Gives tests temporary folders, scoped changes to the environment and the file creation mask, and
 * plain access to host files. Each scope object reads the old value before it sets the new one and
 * puts it back in its destructor, so nested scopes on the same variable must end in the reverse
 * order of their start. Environment and mask belong to the whole process, so a change is seen by
 * every thread and inherited by children started meanwhile.
 */
#include "support/temp_drive.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <algorithm>

namespace fs = std::filesystem;

namespace zarn::testing {
namespace {

std::optional<std::string> get_env(const std::string& name) {
  const char* v = ::getenv(name.c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void put_env(const std::string& name, const std::optional<std::string>& value) {
  // A variable that was not set before is removed again, not left behind as an empty string.
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

std::string make_temp_folder() {
  std::string templ = (fs::temp_directory_path() / "zarn-test-XXXXXX").string();
  // mkdtemp writes the unique name over the six X's in place, so templ holds the real path
  // afterwards.
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}

// Gives every folder below path its write and search bits back, so that a
// test that made something read-only can still be cleaned up.
void remove_tree(const std::string& path) {
  // Errors are collected here and dropped: this runs in destructors, where an exception would end
  // the test program.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The bits are added before the iterator advances, because advancing is what opens the folder.
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path, ec);
}

}  // namespace

TempDrive::TempDrive(char letter) : letter_(letter), root_(make_temp_folder()) {
  std::string var = std::string("ZARN_DRIVE_") + letter;
  previous_ = get_env(var);
  put_env(var, root_);
}

TempDrive::~TempDrive() {
  put_env(std::string("ZARN_DRIVE_") + letter_, previous_);
  remove_tree(root_);
}

ScopedEnv::ScopedEnv(const std::string& name, std::optional<std::string> value)
    : name_(name), previous_(get_env(name)) {
  put_env(name_, value);
}

ScopedEnv::~ScopedEnv() { put_env(name_, previous_); }

// umask returns the old mask while setting the new one, so one call does both.
ScopedUmask::ScopedUmask(unsigned mask) : previous_(::umask(static_cast<mode_t>(mask))) {}
ScopedUmask::~ScopedUmask() { ::umask(static_cast<mode_t>(previous_)); }

TempDir::TempDir() : path_(make_temp_folder()) {}
TempDir::~TempDir() { remove_tree(path_); }

std::vector<uint8_t> read_host_file(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, the same as an empty file.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_host_file(const std::string& host_path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(fs::path(host_path).parent_path());
  std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_host_file(const std::string& host_path, const std::string& text) {
  write_host_file(host_path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool host_file_exists(const std::string& host_path) {
  std::error_code ec;
  // With the error code, a failed lookup gives false instead of throwing.
  return fs::exists(host_path, ec);
}

int host_file_mode(const std::string& host_path) {
  struct stat st;
  if (::stat(host_path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

void set_host_file_mode(const std::string& host_path, int mode) {
  ::chmod(host_path.c_str(), static_cast<mode_t>(mode));
}

std::vector<std::string> list_host_dir(const std::string& host_path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(host_path, ec)) names.push_back(e.path().filename().string());
  // The order of a directory iteration is unspecified; sorting lets tests compare lists directly.
  // A missing folder gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zarn::testing
