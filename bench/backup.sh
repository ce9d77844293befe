#!/usr/bin/env bash
# Case 7: zarnstore backup of a group of BIG (9999) models against tar -c
# of the group folder, and zarnstore restore of that backup into a new
# group against tar -x of the same archive; each pair timed in turns in the
# same run. The backup is a plain tar (the default) written to a new file,
# made durable at its end; the restore checks every file against the
# manifest, makes the new group durable (one sync of its file system),
# puts it in place and runs the check of the group, which is timed alone as
# well (zarnstore check of the restored group), to tell its share. Each run
# restores into a group of its own and extracts into a folder of its own,
# all removed after the last run: files made where many were just removed
# cost ext4 without a journal a scan of the recently freed inodes each,
# which would weigh on whichever of the two came first after the removal.
#   bench/backup.sh [build folder]
source "$(dirname "$0")/lib.sh"
bench_setup "${1:-}"

have tar || { skip "tar not found"; result_skipped "7. backup of $BIG models vs tar -c" ""; exit 0; }

size_kib=$(fmt 0 "$(awk -v s="$MODEL_SIZE" 'BEGIN { print s / 1024 }')")
make_input in.dat "$BIG" "$MODEL_SIZE"
fresh_drive
"$drello" t=c:bnch,user1 ds=in.dat >out 2>out.err || die "the import of $BIG models failed"
expect out ' SUCCESS\.' "$BIG" "the import of $BIG models"
groups=$ZARN_DRIVE_C/dravik
settle

case_header "7. zarnstore backup and restore of $BIG models of $size_kib KiB against tar (median of $RUNS)"

backups=() tar_c=() restores=() tar_x=() checks=()
for ((i = 1; i <= RUNS; i++)); do
  rm -f backup.tar group.tar; settle
  measure out "$zarnstore" backup c:bnch backup.tar || die "zarnstore backup failed (status $?)"
  expect out '^backed up C:BNCH' 1 "the backup"
  backups+=("$T")
  settle
  measure out tar -cf group.tar -C "$groups" bnch || die "tar -c failed"
  tar_c+=("$T")

  rm -rf "$groups/r$i" "$work/untar$i"; mkdir -p "$work/untar$i"; settle
  measure out "$zarnstore" restore backup.tar "c:r$i" || die "zarnstore restore failed (status $?)"
  expect out '^check: OK' 1 "the restore"
  restores+=("$T")
  # The check that ends the restore, alone: how much of the restore it is.
  measure check.out "$zarnstore" check "c:r$i" || die "the check of the restored group failed (status $?)"
  checks+=("$T")
  settle
  measure out tar -xf group.tar -C "$work/untar$i" || die "tar -x failed"
  tar_x+=("$T")
done
[ "$(ls "$groups/r1" | wc -l)" = "$(ls "$work/untar1/bnch" | wc -l)" ] || die "the restore and tar -x gave different files"
for ((i = 1; i <= RUNS; i++)); do rm -rf "$groups/r$i" "$work/untar$i"; done
rm -f backup.tar group.tar

mb=$(median "${backups[@]}")
mc=$(median "${tar_c[@]}")
mr=$(median "${restores[@]}")
mx=$(median "${tar_x[@]}")
runs_line "zarnstore backup" s "${backups[@]}"
runs_line "tar -c of the group folder" s "${tar_c[@]}"
runs_line "zarnstore restore" s "${restores[@]}"
runs_line "tar -x of the group's tar" s "${tar_x[@]}"
runs_line "zarnstore check of the restored group" s "${checks[@]}"
mk=$(median "${checks[@]}")
echo "  restore less its check: $(fmt 3 "$(awk -v r="$mr" -v k="$mk" 'BEGIN { print r - k }')") s, $(ratio "$(awk -v r="$mr" -v k="$mk" 'BEGIN { print r - k }')" "$mx") times tar -x"
result "7. backup of $BIG models vs tar -c" "backup / tar -c" "$(fmt 3 "$mb") s" "tar -c $(fmt 3 "$mc") s" "$(ratio "$mb" "$mc")" "<=" 1.3
result "7. restore of $BIG models vs tar -x" "restore / tar -x" "$(fmt 3 "$mr") s" "tar -x $(fmt 3 "$mx") s" "$(ratio "$mr" "$mx")" "<=" 1.5
