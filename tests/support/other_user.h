// A second, unprivileged user for the tests that need two people: someone
// outside a group, or another member of it. The user "zarntest" is made with
// useradd when it is missing; only root can make it and become it, so other
// runs skip those tests and say why.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace zarn::testing {

struct OtherUser {
  uid_t uid = 0;
  gid_t gid = 0;  // its own group
  std::string name;
};

// The user, made when missing; nothing, with *why_not set, when this run
// cannot have one.
std::optional<OtherUser> other_user(std::string* why_not);

// In a process of its own (a child just forked): becomes the user, with its
// own group as the only one. false when that failed.
bool become(const OtherUser& user);

// Gives the path and every folder above it search permission for others,
// so that the other user can reach what a test made (temporary folders are
// made for their owner alone).
void let_others_reach(const std::string& host_path);

}  // namespace zarn::testing
