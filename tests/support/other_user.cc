/*
 * Finds or makes the second user, and turns a process into it. The lookup comes first and useradd
 * runs only when it finds nothing, so a user once made is used again. become gives up root for
 * good, so whatever needs root, such as let_others_reach on root's folders, has to come before it.
 */
#include "support/other_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace zarn::testing {
namespace {

constexpr const char* kName = "zarntest";

std::optional<OtherUser> look_up() {
  struct passwd entry, *found = nullptr;
  char buffer[4096];
  // A missing user gives 0 with found left null, so both are tested.
  if (::getpwnam_r(kName, &entry, buffer, sizeof buffer, &found) != 0 || !found) return std::nullopt;
  return OtherUser{found->pw_uid, found->pw_gid, found->pw_name};
}

// useradd, quietly; several test programs may ask at once, and all but one
// then find the user there.
void add_user() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const char* argv[] = {"useradd", "--user-group", "--no-create-home", "--shell", "/usr/sbin/nologin", kName, nullptr};
    ::execvp("useradd", const_cast<char* const*>(argv));
    const char* sbin[] = {"/usr/sbin/useradd", "--user-group", "--no-create-home", "--shell", "/usr/sbin/nologin", kName,
                          nullptr};
    ::execv(sbin[0], const_cast<char* const*>(sbin));
    ::_exit(127);
  }
  // The exit status is not looked at: the second look_up decides.
  if (pid > 0) ::waitpid(pid, nullptr, 0);
}

}  // namespace

std::optional<OtherUser> other_user(std::string* why_not) {
  if (::geteuid() != 0) {
    *why_not = "runs only as root: a second user can be neither made nor become by this user";
    return std::nullopt;
  }
  std::optional<OtherUser> user = look_up();
  if (!user) {
    add_user();
    user = look_up();
  }
  // A user with uid 0 is refused, as becoming it would drop no rights.
  if (!user || user->uid == 0) *why_not = std::string("the user ") + kName + " cannot be made (useradd)";
  return user && user->uid != 0 ? user : std::nullopt;
}

bool become(const OtherUser& user) {
  // The groups go first: after setuid the process may no longer change them.
  return ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0 && ::geteuid() == user.uid;
}

void let_others_reach(const std::string& host_path) {
  for (std::filesystem::path p = host_path; !p.empty() && p != p.root_path(); p = p.parent_path()) {
    struct stat st;
    // Adds search only: a folder of mode 0700 becomes 0701, passable but not listable.
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ::chmod(p.c_str(), (st.st_mode & 07777) | S_IXOTH);
  }
}

}  // namespace zarn::testing
