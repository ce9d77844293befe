/*
 * Decides whether a lock taken in a group's folder also holds off programs on other machines, and
 * words the outcome for the user. The judgement starts from the mount of the opened folder, takes
 * its verdict from lock_verdict and may then be raised to shared by the drive list in the
 * environment. The two text functions work from a finished judgement and look nothing up
 * themselves.
 */
#include "store/lock_sharing.h"

#include "base/text_helpers.h"
#include "platform/dos_path.h"

namespace zarn {
namespace {

std::string mount_words(const MountFacts& m) {
  return "the mount of " + m.mount_point + " (" + m.type + " from " + m.source + ")";
}

}  // namespace

LockSharingJudgement judge_lock_sharing(Folder& folder, char drive) {
  LockSharingJudgement out;
  MountFacts facts;
  if (const HostError e = folder.mount_facts(&facts); e != HostError::ok) {
    out.why = std::string("its mount cannot be found (") + host_error_text(e) + ")";
  } else {
    const LockVerdict verdict = lock_verdict(facts);
    out.sharing = verdict.sharing;
    out.why = verdict.why;
    out.stale_caches = verdict.stale_caches;
    out.mount = std::move(facts);
  }
  if (out.sharing != LockSharing::shared) {
    // The list is consulted only when the mount alone did not give shared, so overridden marks a
    // result the list really changed. why, mount and stale_caches still tell the mount's side
    // afterwards.
    if (const std::optional<std::string> listed = host().env(kSharedLockDrivesVariable);
        listed && drive != 0 && drive_listed(*listed, drive)) {
      out.sharing = LockSharing::shared;
      out.overridden = true;
    }
  }
  return out;
}

LockSharingJudgement judge_lock_sharing(const StoreTarget& group) {
  Folder folder;
  if (const HostError e = host().open_folder(group.folder(), &folder); e != HostError::ok) {
    LockSharingJudgement out;
    // No folder, no lock to judge: the lock itself tells that the group is missing.
    if (e == HostError::not_found) out.sharing = LockSharing::shared;
    // This path skips the drive list: a folder that fails to open for another reason than being
    // absent stays cannot_tell, even on a listed drive.
    out.why = std::string("the group folder cannot be opened (") + host_error_text(e) + ")";
    return out;
  }
  return judge_lock_sharing(folder, upper_case_char(group.drive()[0]));
}

std::string unshared_locks_reason(const LockSharingJudgement& judged, char drive) {
  std::string text = judged.why;
  if (judged.mount) text += " (" + mount_words(*judged.mount) + ")";
  // The setting is spelled out for this one drive in upper case: drive d gives
  // ZARN_SHARED_LOCK_DRIVES=D.
  const std::string variable = std::string(kSharedLockDrivesVariable) + "=" + std::string(1, upper_case_char(drive));
  if (judged.stale_caches)
    return text + ", so nothing is changed. Mount every client with --fopen-keep-cache=off, --entry-timeout=0 and "
                  "--attribute-timeout=0, and turn the volume's caching translators off (performance.quick-read, "
                  "io-cache, stat-prefetch and open-behind); an administrator who knows better sets " +
           variable;
  return text + ": a lock taken here excludes no program on another machine, so nothing is changed. An administrator "
                "who knows that this file system shares its locks between its clients sets " +
         variable;
}

std::string cannot_tell_locks_text(const StoreTarget& group, const LockSharingJudgement& judged) {
  std::string text = std::string("cannot tell whether the locks of group ") + group.drive() + ":" + group.group() +
                     " exclude programs on other machines: " + judged.why;
  if (judged.mount) text += " (" + mount_words(*judged.mount) + ")";
  return text + "; " + kSharedLockDrivesVariable + " lists the drives whose locks are known to be shared";
}

}  // namespace zarn
