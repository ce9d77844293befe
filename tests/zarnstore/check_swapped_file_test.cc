// A model file the check listed as a plain file and that another user swaps
// for something else before the check opens it: the open refuses what is
// not a plain file once it is open, never waits on a pipe, and the model is
// told as one that cannot be read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drello_store.h"
#include "platform/testing/faulty_host.h"
#include "platform/testing/folder_wrapper.h"
#include "support/store_builder.h"
#include "support/temp_drive.h"
#include "zarnstore/group_check.h"
#include "zarnstore/store_arguments.h"

namespace zarn::testing {
namespace {

namespace fs = std::filesystem;

// Runs `swap` just before the first open of `name` in a folder, then lets
// the open through and keeps what it gave.
class SwappingHost : public HostWrapper {
 public:
  SwappingHost(Host& target, std::string name, std::function<void()> swap)
      : HostWrapper(target), name_(std::move(name)), swap_(std::move(swap)) {}

  bool swapped = false;
  HostError opened = HostError::ok;  // what the open after the swap gave

  HostError open_folder(std::string_view path, Folder* out) override {
    Folder inner;
    const HostError e = HostWrapper::open_folder(path, &inner);
    if (e == HostError::ok) *out = Folder(std::make_unique<SwapFolder>(std::move(inner), *this));
    return e;
  }

 private:
  class SwapFolder : public FolderWrapper {
   public:
    SwapFolder(Folder inner, SwappingHost& owner) : FolderWrapper(std::move(inner)), owner_(owner) {}
    HostError open(std::string_view name, unsigned flags, File* out) override {
      if (owner_.swapped || name != owner_.name_) return FolderWrapper::open(name, flags, out);
      owner_.swapped = true;
      owner_.swap_();
      owner_.opened = FolderWrapper::open(name, flags, out);
      return owner_.opened;
    }

   private:
    SwappingHost& owner_;
  };

  std::string name_;
  std::function<void()> swap_;
};

const char kUnreadLine[] = "USER SMITH: MODEL WASHER: MODEL FILE qv000003.xxx CANNOT BE READ.";

TEST(CheckSwappedFile, AModelSwappedAfterTheListingIsNotOpenedUnlessPlain) {
  struct Case {
    const char* what;
    // Puts something else under the path; gives a descriptor it keeps
    // open (-1: none).
    std::function<int(const std::string& path)> swap;
    HostError opened;  // what the open of the swapped name gives
  };
  const std::vector<Case> cases = {
      {"a named pipe",
       [](const std::string& path) {
         EXPECT_EQ(::mkfifo(path.c_str(), 0666), 0);
         return -1;
       },
       HostError::not_regular},
      {"a named pipe with a writer that keeps it open",
       [](const std::string& path) {
         EXPECT_EQ(::mkfifo(path.c_str(), 0666), 0);
         // Held open for reading and writing by this process: a reader of
         // it would wait for bytes that never come.
         const int held = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
         EXPECT_GE(held, 0);
         return held;
       },
       HostError::not_regular},
      {"a folder",
       [](const std::string& path) {
         fs::create_directory(path);
         return -1;
       },
       HostError::is_directory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDrive drive;
    StoreTree tree{drive};
    build_standard_group_files(tree);
    const std::string path = tree.model_path("GRP1", "000003");
    int held = -1;
    SwappingHost swapping(host(), "qv000003.xxx", [&] {
      fs::rename(path, drive.path("aside.xxx"));
      held = c.swap(path);
    });
    StoreLocation group;
    ASSERT_TRUE(parse_group_location("c:grp1", &group));
    std::vector<std::string> problems;
    {
      ScopedHost use(&swapping);
      check_group(group, DrawingIdLayout{}, &problems);
    }
    if (held >= 0) ::close(held);
    ASSERT_TRUE(swapping.swapped) << "the check never opened the model";
    EXPECT_EQ(swapping.opened, c.opened);
    EXPECT_NE(std::find(problems.begin(), problems.end(), kUnreadLine), problems.end());
  }
}

}  // namespace
}  // namespace zarn::testing
