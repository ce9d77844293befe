// Small doubles of a host for tests, each changing one answer of the host
// it wraps and passing every other call on (see HostWrapper). Doubles that
// stage one test's own scenario stay beside that test.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/testing/faulty_host.h"

namespace zarn {

// Removals are refused, as in a folder where only a file's owner removes
// it (sticky) and the name is another's.
class NoRemovalHost : public HostWrapper {
 public:
  using HostWrapper::HostWrapper;
  HostError remove(std::string_view) override { return HostError::access_denied; }
};

// The time of day is the one given.
class SetClockHost : public HostWrapper {
 public:
  SetClockHost(Host& target, std::chrono::system_clock::time_point now) : HostWrapper(target), now_(now) {}
  std::chrono::system_clock::time_point time_now() override { return now_; }

 private:
  std::chrono::system_clock::time_point now_;
};

// A question about one path (stat) fails with the error given.
class StatFailsHost : public HostWrapper {
 public:
  StatFailsHost(Host& target, std::string path, HostError error)
      : HostWrapper(target), path_(std::move(path)), error_(error) {}
  HostError stat(std::string_view path, FileInfo* out) override {
    return path == path_ ? error_ : HostWrapper::stat(path, out);
  }

 private:
  std::string path_;
  HostError error_;
};

// A file of one name (as the path gives it) cannot be created.
class CreateRefusedHost : public HostWrapper {
 public:
  CreateRefusedHost(Host& target, std::string path) : HostWrapper(target), path_(std::move(path)) {}
  HostError open(std::string_view path, unsigned flags, File* out) override {
    if (path == path_ && (flags & kOpenCreate)) return HostError::access_denied;
    return HostWrapper::open(path, flags, out);
  }

 private:
  std::string path_;
};

// The n-th allocation from now on fails, and only that one.
class AllocationFailer : public HostWrapper {
 public:
  AllocationFailer(Host& target, int n) : HostWrapper(target), n_(n) {}
  Memory allocate(size_t bytes) override { return ++seen_ == n_ ? Memory() : target_.allocate(bytes); }

 private:
  int n_;
  int seen_ = 0;
};

// The error stream is a terminal (standard output too, unless told), and
// each write is kept in order instead of being written.
class TerminalConsole : public HostWrapper {
 public:
  explicit TerminalConsole(Host& target, bool out_is_terminal = true)
      : HostWrapper(target), out_is_terminal_(out_is_terminal) {}
  bool is_terminal(ConsoleStream s) override { return s == ConsoleStream::err || out_is_terminal_; }
  void write_console(ConsoleStream s, std::string_view text) override { writes.emplace_back(s, std::string(text)); }
  std::vector<std::pair<ConsoleStream, std::string>> writes;

 private:
  bool out_is_terminal_;
};

}  // namespace zarn
