# The scenarios, one function each, run by scenario.sh under a time limit with
# the engine's clients A and B (see lib.sh). Each ends with one result: pass,
# FAIL (with the reason), refused (the file system was refused, with the
# reason) or skip (why it did not run). Each works in a group of its own
# (s1 ... s7) of a fresh drive, so that one's failure leaves the next alone.
#
# Inputs made once per run by run.sh (host paths, which guests see too):
#   $IN/t100.dat   100 models of 2 KiB     $IN/t2000.dat, t600.dat  2000, 600 models of 2 KiB
#   $IN/t200.dat   200 models of 2 KiB and $IN/t200.tar, the same 200 files for tar

IMPORT_KILL_AFTER=${IMPORT_KILL_AFTER:-150}  # SUCCESS lines seen before the kill
BIG=${E_BIG:-2000}  # models of the kill scenarios' file (fewer in emulated guests)

# sound CLIENT GROUP: zarnstore check and verify of the group, from CLIENT.
# Sets WHY when it is not sound.
sound() {
  local c=$1 g=$2
  WHY=
  if ! job_run "$c" "check-$g" "zarnstore check c:$g" 300; then
    WHY="check from $c: $(job_out "$c" "check-$g" | head -n 1 | cut -c1-240) $(job_why "$c" "check-$g")"
    return 1
  fi
  if ! job_run "$c" "verify-$g" "zarnstore verify c:$g" 300; then
    WHY="verify from $c: $(job_out "$c" "verify-$g" | grep -v ' ok$' | head -n 2 | tr '\n' ' ' | cut -c1-240) $(job_why "$c" "verify-$g")"
    return 1
  fi
}

# The part numbers of a user's models, one a line, from CLIENT.
models_of() {
  local c=$1 gu=$2 tag=$3
  job_run "$c" "models-$tag" "zarnstore models c:$gu --tsv" 300 || return 1
  job_out "$c" "models-$tag" | tail -n +2 | cut -f1 | cut -d, -f1 | sed 's/ *$//'
}
# The part numbers a job's output reports with LINE (" SUCCESS.").
reported() { job_out "$1" "$2" | grep -F -- "$3" | awk '{ print $1 }'; }

# Part numbers of PART-00000 ... of a count.
all_parts() { local i; for ((i = 0; i < $1; i++)); do printf 'PART-%05d\n' "$i"; done; }

# Lines of $1 (a list) missing from $2 (a list).
missing_from() { comm -23 <(printf '%s\n' "$1" | grep -v '^$' | sort -u) <(printf '%s\n' "$2" | grep -v '^$' | sort -u); }

# ---- s1: the lock excludes across clients. Eight importers, four on each
# client, into one group: users u1 ... u4, each imported by one importer on A
# and one on B from the same file of 100 models. An importer that finds the
# group locked (status 2) tries again. Every model must be written exactly
# once (the two importers of a user report 100 SUCCESS lines together), each
# user must list its 100 models once each, and the group must be sound.
s1() {
  local i c u names=() refusals=0
  for ((i = 1; i <= 8; i++)); do
    c=$([ $((i % 2)) = 1 ] && echo A || echo B)
    u=u$(((i + 1) / 2))
    job_start "$c" "s1-imp$i" "
tries=0
while :; do
  tries=\$((tries + 1))
  drello t=c:s1,$u ds='$IN/t100.dat'
  rc=\$?
  [ \$rc = 2 ] || break
  sleep 0.\$((RANDOM % 3 + 1))
done
echo \"tries \$tries\" >&2
exit \$rc"
    names+=("$c:s1-imp$i")
  done
  local bad=() n
  for ((i = 1; i <= 8; i++)); do
    c=${names[i - 1]%%:*}
    job_wait "s1-imp$i" "$c" 400 ||
      bad+=("importer $i on $c ended with $? ($(job_why "$c" "s1-imp$i" tail); output: $(job_out "$c" "s1-imp$i" | tail -n 1))")
    n=$(job_err "$c" "s1-imp$i" | awk '/^tries / { print $2 }')
    refusals=$((refusals + ${n:-1} - 1))
  done
  [ ${#bad[@]} -eq 0 ] || { fail "${bad[*]}"; return; }
  local k written listed dup
  for ((k = 1; k <= 4; k++)); do
    written=$( { reported A "s1-imp$((2 * k - 1))" ' SUCCESS.'; reported B "s1-imp$((2 * k))" ' SUCCESS.'; } | sort)
    if [ "$(printf '%s\n' "$written" | grep -c .)" != 100 ] || [ -n "$(printf '%s\n' "$written" | uniq -d)" ]; then
      fail "user u$k: $(printf '%s\n' "$written" | grep -c .) SUCCESS lines from its two importers, $(printf '%s\n' "$written" | uniq -d | wc -l) twice: a model written twice or lost"
      return
    fi
    listed=$(models_of A "s1,u$k" "s1-u$k") || { fail "models of u$k: $(job_why A "models-s1-u$k")"; return; }
    dup=$(printf '%s\n' "$listed" | sort | uniq -d | head -n 3 | tr '\n' ' ')
    if [ "$(printf '%s\n' "$listed" | grep -c .)" != 100 ] || [ -n "$dup" ]; then
      fail "user u$k lists $(printf '%s\n' "$listed" | grep -c .) models (want 100), twice: ${dup:-none}"
      return
    fi
  done
  sound B s1 || { fail "$WHY"; return; }
  pass "8 importers (4 on A, 4 on B), 400 models each once; $refusals lock refusals retried; check and verify OK"
}

# Kill a job on CLIENT once it has reported COUNT lines of PATTERN, at a
# moment when the group's journal stands (a job on the same client watches
# for it, 10 s at most); sets LEFT to what the kill left (told by B).
kill_after() {
  local c=$1 name=$2 pattern=$3 count=$4 g=$5
  job_wait_lines "$c" "$name" "$pattern" "$count" 300 || return 1
  job_run "$c" "$name-killer" "
pid=\$(cat \"\$JOBDIR/$name.pid\")
end=\$((SECONDS + 10))
while [ \$SECONDS -lt \$end ] && [ ! -e \"\$ZARN_DRIVE_C/dravik/$g/journal._zj\" ]; do :; done
kill -KILL \$pid" 60
  job_wait "$name" "$c" 60
  if job_run B "$name-left" "test -e \"\$ZARN_DRIVE_C/dravik/$g/journal._zj\"" 60; then
    LEFT="a journal"
  else
    LEFT="no journal (the kill fell between changes)"
  fi
  return 0
}

# After a kill on A: B recovers, the group is sound, every model A reported
# (by WHAT) is there (or gone, for a delete) and verifies.
mend_on_b() {
  local g=$1
  if ! job_run B "$g-recover" "zarnstore recover c:$g" 300; then
    WHY="B's recover: $(job_out B "$g-recover" | grep -v '^$' | tail -n 1 | cut -c1-200) $(job_why B "$g-recover")"
    return 1
  fi
  sound B "$g" || return 1
}

# ---- s2: drello killed (SIGKILL) mid-import on A; B mends.
s2() {
  job_start A s2-imp "exec drello t=c:s2,u1 ds='$IN/t$BIG.dat'"
  kill_after A s2-imp ' SUCCESS.' "$IMPORT_KILL_AFTER" s2 ||
    { fail "A's import ended before the kill ($(job_why A s2-imp))"; return; }
  local done_lines lost
  done_lines=$(reported A s2-imp ' SUCCESS.')
  mend_on_b s2 || { fail "after A's drello was killed with $(printf '%s\n' "$done_lines" | grep -c .) models reported, leaving $LEFT: $WHY"; return; }
  local listed
  listed=$(models_of B s2,u1 s2) || { fail "models: $(job_why B models-s2)"; return; }
  lost=$(missing_from "$done_lines" "$listed")
  [ -z "$lost" ] || { fail "reported but not listed after B's recover: $(echo $lost | cut -c1-200)"; return; }
  pass "killed after $(printf '%s\n' "$done_lines" | grep -c .) models, leaving $LEFT; B's recover mended, every reported model listed, check and verify OK"
}

# ---- s3: killed mid-replace (op=2) on A; B mends.
s3() {
  job_run A s3-fill "drello t=c:s3,u1 ds='$IN/t$BIG.dat'" 600 ||
    { fail "filling the group: $(job_why A s3-fill)"; return; }
  job_start A s3-rep "exec drello t=c:s3,u1 ds='$IN/t$BIG.dat' op=2"
  kill_after A s3-rep ' SUCCESS.' "$IMPORT_KILL_AFTER" s3 ||
    { fail "A's replace ended before the kill ($(job_why A s3-rep))"; return; }
  local n listed lost
  n=$(reported A s3-rep ' SUCCESS.' | grep -c .)
  mend_on_b s3 || { fail "after A's replace was killed with $n models replaced, leaving $LEFT: $WHY"; return; }
  listed=$(models_of B s3,u1 s3) || { fail "models: $(job_why B models-s3)"; return; }
  lost=$(missing_from "$(all_parts $BIG)" "$listed")
  [ -z "$lost" ] || { fail "models lost: $(echo $lost | cut -c1-200)"; return; }
  pass "killed after $n replaced, leaving $LEFT; B's recover mended, all $BIG listed, check and verify OK"
}

# ---- s4: zarnstore delete of half the models (PART-00000 ... PART-00999)
# killed mid-way on A; B mends. None reported deleted may come back and none
# of the other half may go. A model deleted without its line is no loss (the
# kill took output not yet written: its history line says done), but it is
# counted.
s4() {
  job_run A s4-fill "drello t=c:s4,u1 ds='$IN/t$BIG.dat'" 600 ||
    { fail "filling the group: $(job_why A s4-fill)"; return; }
  local half=$((BIG / 2)) pattern
  pattern=$([ "$BIG" -ge 2000 ] && echo 'PART-00*,*' || echo 'PART-000*,*')
  [ "$BIG" -ge 2000 ] || half=100
  job_start A s4-del "exec zarnstore delete c:s4,u1 '$pattern'"
  kill_after A s4-del ' DELETE SUCCESSFUL.' "$((half < IMPORT_KILL_AFTER ? half / 2 : IMPORT_KILL_AFTER))" s4 ||
    { fail "A's delete ended before the kill ($(job_why A s4-del))"; return; }
  local gone listed back lost silent
  gone=$(job_out A s4-del | grep -F ' DELETE SUCCESSFUL.' | grep -o 'PART-[0-9]*')
  mend_on_b s4 || { fail "after A's delete was killed with $(printf '%s\n' "$gone" | grep -c .) deleted, leaving $LEFT: $WHY"; return; }
  listed=$(models_of B s4,u1 s4) || { fail "models: $(job_why B models-s4)"; return; }
  back=$(comm -12 <(printf '%s\n' "$gone" | sort -u) <(printf '%s\n' "$listed" | sort -u))
  [ -z "$back" ] || { fail "reported deleted but listed again: $(echo $back | cut -c1-200)"; return; }
  lost=$(missing_from "$(all_parts "$BIG" | tail -n +$((half + 1)))" "$listed")
  [ -z "$lost" ] || { fail "models the delete did not match are gone: $(echo $lost | cut -c1-200)"; return; }
  silent=$(missing_from "$(all_parts "$half")" "$(printf '%s\n%s\n' "$listed" "$gone")" | grep -c .)
  pass "killed after $(printf '%s\n' "$gone" | grep -c .) of $half deleted, leaving $LEFT; B's recover mended, none came back, the other $((BIG - half)) all there, $silent deleted without their line (output not yet written at the kill), check and verify OK"
}

# ---- s5: the client (its FUSE daemon or its guest) killed while its drello
# holds the lock: what B is told, and how long until the lock frees.
s5() {
  local limit=${S5_LIMIT:-30}
  job_start A s5-imp "exec drello t=c:s5,u1 ds='$IN/t$BIG.dat'"
  job_wait_lines A s5-imp ' SUCCESS.' 20 300 || { fail "A's import did not start ($(job_why A s5-imp))"; return; }
  job_signal A s5-imp STOP
  sleep 0.5
  client_kill A || { fail "cannot kill client A"; return; }
  local t0 told= freed= rc odd= tp slow=
  t0=$(now)
  while :; do
    tp=$(now)
    job_run B s5-probe "zarnstore check c:s5" 120
    rc=$?
    # A look that the file system kept waiting (for the dead client's
    # session or lease) is told: B learnt nothing while it waited.
    tp=$(elapsed "$tp")
    awk -v t="$tp" 'BEGIN { exit !(t >= 5) }' && slow+=" [a look at $(elapsed "$t0")s took ${tp}s]"
    # Free once check gets in: it ran (0, or 1 for what it found) and no
    # line says the group is locked (check's findings may speak of a lock
    # file that "can keep the group locked": not a refusal). Any other
    # answer is kept, once.
    if [ $rc = 2 ] || job_err B s5-probe | grep -qiE 'is locked|busy'; then
      [ -n "$told" ] || told=$(job_err B s5-probe | grep -v '^$' | head -n 1 | cut -c1-300)
    elif [ $rc = 0 ] || [ $rc = 1 ]; then
      freed=$(elapsed "$t0")
      break
    else
      odd+=" [$(elapsed "$t0")s: status $rc $(job_why B s5-probe)]"
    fi
    if awk -v e="$(elapsed "$t0")" -v l="$limit" 'BEGIN { exit !(e >= l) }'; then break; fi
    sleep 1
  done
  if [ -z "$freed" ]; then
    fail "lock still held ${limit}s after client A died; B was told: ${told:-nothing}${odd:+; other answers:$odd}"
    return
  fi
  local problems=()
  if [ -n "$told" ] && ! printf '%s' "$told" | grep -qiE 'dead|unknown|live'; then
    problems+=("while held, B was not told whether the holder lives: \"$told\"")
  fi
  [ -z "$odd" ] || problems+=("other answers:$odd")
  mend_on_b s5 || problems+=("after the lock freed: $WHY")
  if [ ${#problems[@]} -gt 0 ]; then
    fail "lock freed ${freed}s after client A died; B was told: ${told:-nothing}; ${problems[*]}"
    return
  fi
  pass "lock freed ${freed}s after client A died; B was told: ${told:-nothing (freed before the first look)}${slow:+; the file system kept B waiting:$slow}; B mended"
}

# ---- s6: a file system whose locks are not shared must be refused, with
# its cause. drello's import into a new group from A ends with status 2 and
# the reason (or, where a group cannot even be made there, status 1 and what
# the file system lacks); then, where the engine names the folder its
# clients share (E_BACKING), a group made there beside the mounts: drello's
# import and zarnstore's delete through A must be refused with status 2 and
# the reason, and zarnstore check must still read the group. A refusal with
# its cause is a pass. Not refused: whether the lock excludes B is told.
locks_reason() { printf '%s' "$1" | grep -qiE "locks|lock manager|ENOLCK"; }
s6() {
  if [ "${E_SHARES_LOCKS:-yes}" = yes ]; then
    skip "locks are shared: nothing to refuse"
    return
  fi
  # The group beside the mounts first, before A has listed the drive (a
  # client's folder cache may not see it later).
  local home=$H_WORK/s6home-$$ backing_ok=no fill_why=
  if [ -n "${E_BACKING:-}" ]; then
    mkdir -p "$home/xdg"
    if (cd "$home" && env ZARN_DRIVE_C="$E_BACKING" HOME="$home" XDG_DATA_HOME="$home/xdg" \
      timeout 120 "$H_BUILD/drello" t=c:s6b,u1 ds="$IN/t100.dat" >"$home/fill.out" 2>&1); then
      backing_ok=yes
    else
      fill_why=$(tail -n 1 "$home/fill.out")
    fi
  fi
  job_run A s6-imp "drello t=c:s6,u1 ds='$IN/t100.dat'" 120
  local rc=$? first_rc reason told=() bad=()
  first_rc=$rc
  reason=$(job_why A s6-imp)
  if [ $rc = 2 ] && locks_reason "$reason" && job_out A s6-imp | grep -qF "CANNOT LOCK TARGET GROUP."; then
    told+=("new group: drello status 2, $reason")
  elif [ $rc = 1 ] && printf '%s' "$reason" | grep -qE 'the file system has no|lacks' &&
    job_out A s6-imp | grep -qF "ERROR:CANNOT CREATE TARGET GROUP,USER."; then
    told+=("new group: drello cannot make it, status 1, $reason")
  else
    bad+=("new group: drello ended with $rc (${reason:-no reason})")
  fi
  if [ -n "${E_BACKING:-}" ] && [ ${#bad[@]} -eq 0 ]; then
    if [ $backing_ok = no ]; then
      bad+=("cannot make group s6b in the shared folder: $fill_why")
    else
      sleep "${E_BACKING_DELAY:-0}"  # until the clients' caches see it
      job_run A s6-imp2 "drello t=c:s6b,u1 ds='$IN/t100.dat' op=2" 120
      rc=$?
      reason=$(job_why A s6-imp2)
      if [ $rc = 2 ] && locks_reason "$reason"; then told+=("existing group: drello's replace status 2"); else bad+=("existing group: drello's replace ended with $rc (${reason:-no reason})"); fi
      job_run A s6-del "zarnstore delete c:s6b,u1 'PART-0000*,*'" 120
      rc=$?
      reason=$(job_why A s6-del)
      if [ $rc = 2 ] && locks_reason "$reason"; then told+=("zarnstore delete status 2"); else bad+=("existing group: zarnstore delete ended with $rc (${reason:-no reason})"); fi
      job_run A s6-check "zarnstore check c:s6b" 120
      rc=$?
      [ $rc = 0 ] && told+=("zarnstore check reads it (status 0)") || bad+=("zarnstore check of the group ended with $rc ($(job_why A s6-check))")
    fi
  fi
  if [ ${#bad[@]} -eq 0 ]; then
    pass "refused with the cause: $(IFS=';'; echo "${told[*]}")"
    return
  fi
  [ "$first_rc" = 0 ] || { fail "${bad[*]}"; return; }
  # Not refused: does the lock exclude the other client?
  local overlap
  job_start A s6-hold "exec drello t=c:s6,u2 ds='$IN/t$BIG.dat'"
  if job_wait_lines A s6-hold ' SUCCESS.' 5 120; then
    job_signal A s6-hold STOP
    job_run B s6-second "drello t=c:s6,u3 ds='$IN/t100.dat'" 120
    case $? in
      2) overlap="B was kept out while A held the lock" ;;
      0) overlap="B imported while A held the lock (the lock excludes nobody)" ;;
      *) overlap="B's import ended with $(cat "${CL_JOBS[B]}/s6-second.rc") ($(job_why B s6-second))" ;;
    esac
    job_signal A s6-hold KILL
    job_wait s6-hold A 30
  else
    overlap="A's longer import did not start: $(job_why A s6-hold)"
  fi
  fail "not refused: ${bad[*]}; $overlap"
}

# ---- s7: server operations per model: drello importing 200 models of 2 KiB
# against tar -x of the same files then sync -f, on the same mount (A).
s7() {
  if ! declare -F ops_begin >/dev/null; then
    skip "no server counters for this engine"
    return
  fi
  local z t zt tt zd td
  ops_begin || { fail "cannot read the server's counters"; return; }
  zt=$(now)
  job_run A s7-imp "drello t=c:s7,u1 ds='$IN/t200.dat'" 600 || { fail "import: $(job_why A s7-imp)"; return; }
  zt=$(elapsed "$zt")
  read -r z zd <<<"$(ops_end)"
  [ -n "$z" ] || { fail "cannot read the server's counters"; return; }
  ops_begin || { fail "cannot read the server's counters"; return; }
  tt=$(now)
  job_run A s7-tar "mkdir -p \"\$ZARN_DRIVE_C/s7tar\" && tar -C \"\$ZARN_DRIVE_C/s7tar\" -xf '$IN/t200.tar' && sync -f \"\$ZARN_DRIVE_C/s7tar\"" 600 ||
    { fail "tar: $(job_why A s7-tar)"; return; }
  tt=$(elapsed "$tt")
  read -r t td <<<"$(ops_end)"
  [ -n "$t" ] || { fail "cannot read the server's counters"; return; }
  [ "$(job_out A s7-imp | grep -c ' SUCCESS.')" = 200 ] || { fail "the import did not write 200 models"; return; }
  pass "$(awk -v z="$z" -v t="$t" -v zt="$zt" -v tt="$tt" 'BEGIN {
    printf "ops/model: drello %.1f, tar -x + sync -f %.1f (x%.2f); time %ss vs %ss", z / 200, t / 200, (t > 0 ? z / t : 0), zt, tt }')${zd:+; drello: $zd}${td:+; tar: $td}"
}

# ---- s8, s9: what a reader on B is told of a holder on A that runs, by
# `zarnstore locks` (which judges the heartbeat: the side file's time against
# a probe file B makes in the group folder) and by the refusals of drello and
# zarnstore delete: live or unknown, never dead.

# The verdicts a text gives of a lock's holder ("...): live (process 42
# runs)"), one a line.
verdicts() { grep -oE '\): (live|dead|unknown)( \([^;]*)?' | sed 's/^): //'; }

# held_looks GROUP TAG: B's looks at GROUP while A's job holds its lock.
# Sets TOLD (what B was told, for the result), BAD (what is wrong: a holder
# called dead, a refusal without its holder, B let in) and AGE (the age of
# the heartbeat `zarnstore locks` judged, in seconds, when it said).
held_looks() {
  local g=$1 tag=$2 rc line v
  TOLD=() BAD=() AGE=
  job_run B "$tag-locks" "zarnstore locks c:" 120
  rc=$?
  line=$(job_out B "$tag-locks" | grep -i "^c:$g:" | head -n 1 | cut -c1-400)
  v=$(printf '%s\n' "$line" | verdicts | head -n 1)
  AGE=$(printf '%s' "$line" | grep -oE 'heartbeat is -?[0-9]+ s old' | grep -oE -- '-?[0-9]+' | head -n 1)
  case $rc in
    3 | 4) TOLD+=("zarnstore locks: status $rc, ${v:-no verdict}") ;;
    5) BAD+=("zarnstore locks: status 5 (a dead holder): $line") ;;
    0) BAD+=("zarnstore locks: status 0, no lock held (${line:-no line for the group})") ;;
    *) BAD+=("zarnstore locks: status $rc ($(job_why B "$tag-locks"))") ;;
  esac
  case $v in dead*) [ "$rc" = 5 ] || BAD+=("zarnstore locks called the holder dead: $line") ;; esac
  refused_on_b "$tag-drello" drello "drello t=c:$g,u9 ds='$IN/t100.dat'"
  refused_on_b "$tag-delete" "zarnstore delete" "zarnstore delete c:$g,u1 'PART-0000*,*'"
}

# refused_on_b JOB WHAT COMMAND: B's COMMAND into the held group must be
# refused (status 2), name the holder and never call it dead (TOLD, BAD).
refused_on_b() {
  local job=$1 what=$2 rc line v
  job_run B "$job" "$3" 120
  rc=$?
  line=$(job_err B "$job" | grep -v '^$' | head -n 1 | cut -c1-400)
  v=$(printf '%s\n' "$line" | verdicts | head -n 1)
  if [ $rc != 2 ]; then
    BAD+=("B's $what into the held group ended with $rc (not refused): $line")
  elif ! printf '%s' "$line" | grep -q 'held by '; then
    BAD+=("$what's refusal does not name the holder: $line")
  fi
  case $v in dead*) BAD+=("$what called the holder dead: $line") ;; *) TOLD+=("$what: status $rc, ${v:-no verdict}") ;; esac
}

# The holder's end: A's import killed (its lock goes with its process), B
# mends and the group is sound. Sets WHY when not.
holder_end() {
  local name=$1 g=$2
  job_signal A "$name" KILL
  job_wait "$name" A 60
  mend_on_b "$g"
}

# ---- s8: A's import holds the lock; B, with the same host name as A but
# another machine (guests: B takes A's host name; local clients, one machine:
# the holder runs in a pid and UTS namespace of its own, with this host's
# name), looks at the lock: live or unknown, never dead.
s8() {
  local g=s8 how hostA hostB side
  if [ "${CL_KIND[A]}" = guest ]; then
    job_run A s8-host "uname -n" 60 || { fail "A's host name: $(job_why A s8-host)"; return; }
    hostA=$(job_out A s8-host)
    job_run B s8-sethost "hostname '$hostA' && uname -n" 60 || { fail "cannot give B A's host name: $(job_why B s8-sethost)"; return; }
    hostB=$(job_out B s8-sethost)
    how="B given A's host name $hostA"
    job_start A s8-hold "exec drello t=c:$g,u1 ds='$IN/t2000.dat'"
  else
    hostA=$(uname -n) hostB=$(uname -n)
    how="holder in a pid and UTS namespace of its own, host name $hostA"
    job_start A s8-hold "exec unshare --pid --uts --fork --kill-child drello t=c:$g,u1 ds='$IN/t2000.dat'"
  fi
  if ! job_wait_lines A s8-hold ' SUCCESS.' 20 300; then
    fail "A's import did not start ($(job_why A s8-hold))"
    [ "${CL_KIND[A]}" = guest ] && job_run B s8-resethost "hostname zarn-guest-B" 60
    return
  fi
  job_run B s8-side "grep '^host=' \"\$ZARN_DRIVE_C/dravik/$g/lock.zlh\"" 60
  side=$(job_out B s8-side)
  held_looks "$g" s8
  [ -f "${CL_JOBS[A]}/s8-hold.rc" ] && BAD+=("A's import ended before B's looks were done: inconclusive")
  [ "${CL_KIND[A]}" = guest ] && job_run B s8-resethost "hostname zarn-guest-B" 60
  [ "$hostA" = "$hostB" ] || BAD+=("B's host name is $hostB, not A's $hostA")
  [ "$side" = "host=$hostB" ] || BAD+=("the side file says ${side:-nothing}, not host=$hostB")
  holder_end s8-hold "$g" || BAD+=("after A's import was killed: $WHY")
  if [ ${#BAD[@]} -gt 0 ]; then
    fail "$how: ${BAD[*]}"
    return
  fi
  pass "$how (side file: $side): $(IFS=';'; echo "${TOLD[*]}"); B mended after A's import was killed"
}

# ---- s9: A's clock 10 minutes behind B's (and the server's) while A's
# import holds the lock: B must not call A dead, nor take A's heartbeat for
# stale by A's clock. Told: whose clock stamps the side file (its time as B
# sees it against B's clock). Only where A has a clock of its own (a guest):
# local clients share this machine's clock, and their file times come from
# the file system's daemons here, which no fake clock of a program reaches.
s9() {
  local g=s9 shift=-600 stamp
  if [ "${CL_KIND[A]}" != guest ]; then
    skip "A and B are mounts on this one machine and share its clock: A's clock cannot be set apart"
    return
  fi
  guest_clock_shift A "$shift" || { fail "cannot set A's clock: $(job_why A "clock$shift")"; return; }
  job_start A s9-hold "exec drello t=c:$g,u1 ds='$IN/t2000.dat'"
  if ! job_wait_lines A s9-hold ' SUCCESS.' 20 300; then
    fail "A's import did not start ($(job_why A s9-hold))"
    guest_clock_shift A $((-shift))
    return
  fi
  job_run B s9-stamp "echo \$((\$(date +%s) - \$(stat -c %Y \"\$ZARN_DRIVE_C/dravik/$g/lock.zlh\")))" 60
  stamp=$(job_out B s9-stamp)
  held_looks "$g" s9
  [ -f "${CL_JOBS[A]}/s9-hold.rc" ] && BAD+=("A's import ended before B's looks were done: inconclusive")
  if [ -n "$AGE" ] && [ "$AGE" -gt 60 ]; then
    BAD+=("zarnstore locks judged the heartbeat by A's clock: $AGE s old")
  fi
  holder_end s9-hold "$g" || BAD+=("after A's import was killed: $WHY")
  guest_clock_shift A $((-shift)) || BAD+=("cannot set A's clock back")
  if [ ${#BAD[@]} -gt 0 ]; then
    fail "A's clock ${shift} s off: ${BAD[*]}"
    return
  fi
  pass "A's clock ${shift} s off; the side file's time ${stamp:-?} s behind B's clock as B saw it; heartbeat judged ${AGE:-?} s old: $(IFS=';'; echo "${TOLD[*]}"); B mended after A's import was killed"
}

# ---- s11: fencing. A's whole machine paused (its guest stopped through the
# emulator's monitor: clocks included) in the middle of a long import, past
# its lease; B takes the lock once the server gives A's up, imports 100
# models and ends; B lists the group; then A resumes. A must start no new
# step and undo nothing: its drello ends with status 1 and the lost lock
# told (drello's "ERROR: CANNOT ACCESS GROUP,USER." or the lock-lost line),
# the group lists after A's end what it listed before A resumed (a result
# line A prints after the resume may only be for a model already there:
# lines wait for their batch), and the group is sound. Where the server
# keeps a silent client's lock past the time limit, the scenario cannot be
# staged and says so.
s11() {
  local g=s11 limit=${S5_LIMIT:-30} t0 rc told= took= at_pause arc aout aerr problems=()
  local before1 before2 after1 after2 late new gone
  if [ "${CL_KIND[A]}" != guest ]; then
    skip "cannot be staged: A is a FUSE mount on this machine; pausing its daemon stops its file system, not A's programs and clocks"
    return
  fi
  [ -z "${E_NO_FENCE:-}" ] || { skip "cannot be staged: $E_NO_FENCE"; return; }
  job_start A s11-imp "exec drello t=c:$g,u1 ds='$IN/t2000.dat'"
  job_wait_lines A s11-imp ' SUCCESS.' 30 300 || { fail "A's import did not start ($(job_why A s11-imp))"; return; }
  guest_monitor A stop >/dev/null || { fail "cannot pause A's guest"; return; }
  t0=$(now)
  at_pause=$(reported A s11-imp ' SUCCESS.' | grep -c .)
  while :; do
    took=$(elapsed "$t0")  # B's try that gets in starts after the lock was freed
    job_run B s11-take "drello t=c:$g,u2 ds='$IN/t100.dat'" 300
    rc=$?
    [ $rc = 2 ] || break
    [ -n "$told" ] || told=$(job_err B s11-take | grep -v '^$' | head -n 1 | cut -c1-300)
    if awk -v e="$(elapsed "$t0")" -v l="$limit" 'BEGIN { exit !(e >= l) }'; then break; fi
    sleep 2
  done
  if [ $rc = 2 ]; then
    guest_monitor A cont >/dev/null
    job_wait s11-imp A 600
    skip "cannot be staged: the server kept paused A's lock for $(elapsed "$t0")s (the limit; --all waits 300 s); B was told: ${told:-nothing}"
    return
  fi
  before1=$(models_of B "$g,u1" s11-b1) && before2=$(models_of B "$g,u2" s11-b2) ||
    problems+=("B cannot list the group before A resumes")
  guest_monitor A cont >/dev/null || { fail "cannot resume A's guest"; return; }
  job_wait s11-imp A 300
  arc=$?
  aout=$(job_out A s11-imp | grep -v ' SUCCESS.$' | grep -v '^$' | tail -n 1 | cut -c1-200)
  aerr=$(job_err A s11-imp | grep -v '^$' | head -n 1 | cut -c1-300)
  late=$(reported A s11-imp ' SUCCESS.' | tail -n +$((at_pause + 1)))
  [ $rc = 0 ] || problems+=("B's import ended with $rc ($(job_why B s11-take))")
  [ "$(reported B s11-take ' SUCCESS.' | grep -c .)" = 100 ] || problems+=("B reported $(reported B s11-take ' SUCCESS.' | grep -c .) of its 100 models")
  if [ "$arc" != 1 ] || ! { job_out A s11-imp | grep -qF 'CANNOT ACCESS GROUP,USER.' || job_err A s11-imp | grep -q 'the import stopped'; }; then
    problems+=("A's drello ended with $arc, not 1 with the lost lock told (output: $aout; error: $aerr)")
  fi
  case $told in *': dead'*) problems+=("B was told A is dead: $told") ;; esac
  if sound B "$g"; then
    after1=$(models_of B "$g,u1" s11-a1) && after2=$(models_of B "$g,u2" s11-a2) || problems+=("B cannot list the group after A's end")
    new=$(missing_from "$after1" "$before1")
    gone=$(missing_from "$before1" "$after1"; missing_from "$before2" "$after2" | sed 's/^/u2 /')
    [ -z "$new" ] || problems+=("A added models after it resumed (a new step after B took the lock): $(echo $new | cut -c1-160)")
    [ -z "$gone" ] || problems+=("models gone after A resumed (undone): $(echo $gone | cut -c1-160)")
    [ "$(printf '%s\n' "$after2" | grep -c .)" = 100 ] || problems+=("B's user lists $(printf '%s\n' "$after2" | grep -c .) of its 100 models")
    [ -z "$(missing_from "$late" "$before1")" ] ||
      problems+=("A reported models after it resumed that were not there before: $(missing_from "$late" "$before1" | head -n 5 | tr '\n' ' ')")
    [ -z "$(missing_from "$(reported A s11-imp ' SUCCESS.')" "$after1")" ] ||
      problems+=("models A reported are missing: $(missing_from "$(reported A s11-imp ' SUCCESS.')" "$after1" | head -n 5 | tr '\n' ' ')")
  else
    problems+=("after A resumed: $WHY")
  fi
  if [ ${#problems[@]} -gt 0 ]; then
    fail "A paused after $at_pause models; B took the lock ${took}s later; ${problems[*]}"
    return
  fi
  pass "A paused after $at_pause models; B, told \"${told:-nothing}\", took the lock ${took}s after the pause and imported its 100; A resumed, printed the lines of $(printf '%s\n' "$late" | grep -c .) models already there, changed nothing and ended with $arc ($aout; $aerr); the group lists what it did before A resumed; check and verify from B OK"
}

# ---- s10: a reader on B holds every model file of the group open while A
# deletes one model. Told: A's result line (deleted, or the old refusal line
# with its cause on the error stream), what names the folder holds after it
# (.nfs* of a removed open file, or the file kept), what B's reader reads
# afterwards; then B's reader ends and A's check and verify must pass.
# What the group folder holds, from CLIENT: the count of model files and
# every other name.
s10_names() {
  job_run "$1" "$2" "cd \"\$ZARN_DRIVE_C/dravik/s10\" && echo \$(ls -a | grep -c '^qv.*\\.xxx\$') model files, and: \$(ls -a | grep -v '^qv.*\\.xxx\$' | tr '\\n' ' ')" 60
}
s10() {
  job_run A s10-fill "drello t=c:s10,u1 ds='$IN/t100.dat'" 600 || { fail "filling the group: $(job_why A s10-fill)"; return; }
  job_start B s10-reader "exec python3 -c '
import glob, os, sys, time
fds = [(n, os.open(n, os.O_RDONLY)) for n in sorted(glob.glob(sys.argv[1] + \"/qv*.xxx\"))]
print(\"open\", len(fds), flush=True)
while not os.path.exists(sys.argv[2]): time.sleep(0.1)
bad = []
for n, fd in fds:
    try: os.pread(fd, 4096, 0)
    except OSError as e: bad.append(\"%s: %s\" % (os.path.basename(n), e.strerror))
print(\"read\", len(fds) - len(bad), \"of\", len(fds), \"; \".join(bad[:3]), flush=True)
' \"\$ZARN_DRIVE_C/dravik/s10\" \"\$JOBDIR/s10-go\""
  job_wait_lines B s10-reader '^open ' 1 120 || { fail "B's reader did not start: $(job_why B s10-reader)"; return; }
  s10_names A s10-ls0
  job_run A s10-del "zarnstore delete c:s10,u1 'PART-00000,*'" 300
  local rc=$? line cause names read_out
  line=$(job_out A s10-del | grep -F 'PART-00000' | sed 's/.*PART-00000 *,1 *//' | head -n 1)
  cause=$(job_err A s10-del | grep -v '^$' | head -n 1 | cut -c1-200)
  s10_names A s10-ls
  names=$(job_out A s10-ls)
  : >"${CL_JOBS[B]}/s10-go"
  job_wait s10-reader B 120
  [ $rc != 2 ] || { fail "A's delete did not get the lock (status 2: $cause); names: $names"; return; }
  read_out=$(job_out B s10-reader | grep '^read' | head -n 1)
  sound A s10 || { fail "delete status $rc ($line${cause:+; $cause}); after the reader ended: $WHY"; return; }
  s10_names A s10-ls2
  pass "delete status $rc, \"$line\"${cause:+ ($cause)}; before the delete: $(job_out A s10-ls0); after it, while B read: $names; B's reader: ${read_out:-nothing}; after it ended: $(job_out A s10-ls2); check and verify OK"
}
