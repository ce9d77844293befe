// The line that tells who holds a group's lock, for a program whose lock
// attempt failed; each program puts its own name before it on the error
// stream.
#pragma once

#include <string>

#include "store/group_lock.h"
#include "store/lock_side_file.h"
#include "store/store_target.h"

namespace zarn {

// "group C:GRP1 is locked by SMITH since 2026-12-22 09:10:04", without a
// line end. Without an identity in the file: "... is locked since ...";
// without a time: no " since" part. Empty when no lock file can be read.
// Control characters of the identity are shown escaped ("\x1b").
// Then who holds it and whether it still runs, as its side file tells
// (holder_text): "; held by user smith on host vm1 (program drello,
// process 4242): live (process 4242 runs)". probe: the holder's heartbeat
// is judged against a probe file made in the group folder (see
// heartbeat_age); else one read decides, and a holder on another machine
// is unknown.
std::string lock_holder_text(const StoreTarget& group, bool probe = false);

// Who holds the lock and whether it runs: "held by user smith on host vm1
// (program drello, process 4242): live (process 4242 runs)"; without
// details "holder unknown (a lock without details: an older program?)".
// Every field taken from the files is shown escaped.
std::string holder_text(const StoreTarget& group, const LockDetails& details, bool probe,
                        HolderVerdict* verdict = nullptr);

// The one line that tells why the group's lock was refused, without a line
// end: who holds it (as lock_holder_text, "group C:GRP1 is locked by another
// program" when its file cannot be read), or what else keeps it, with the
// host path and what to do ("cannot lock group C:GRP1: /srv/cad/dravik/grp1:
// Permission denied ...").
std::string lock_refusal_text(const StoreTarget& group, const LockRefusal& why, bool probe = false);

}  // namespace zarn
