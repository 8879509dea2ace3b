#!/usr/bin/env bash
# tavrix.exe checks the backup that the real xcopy.exe reports as made:
# each way the tool ends with 0 after a backup that falls short, run from
# batch files by wine's cmd.exe, ends with status 3 and names the file.
# The account's own limits need an account without root's rights: those
# cases run as "nobody", in a wine prefix of its own; a full disk needs
# root to mount a small one. Without them, those cases are skipped and say
# why.
#   backup_check_win32_test.sh TAVRIX_EXE
set -uo pipefail
: "${WINEPREFIX:?}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
source "$(dirname "$0")/batch_lib.sh"
tavrix=$(windows "$1")
work=$(mktemp -d /tmp/tavrix-check.XXXXXX)
chmod 755 "$work"
mounts=()
unprivileged_prefix=$WINEPREFIX-unprivileged
cleanup() {
  for mount in "${mounts[@]}"; do umount "$mount"; done
  [ -d "$unprivileged_prefix" ] && runuser -u nobody -- env WINEPREFIX="$unprivileged_prefix" wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A file's time: its last write at a moment given to date(1), in a zone.
touch_at() { touch -d "@$(TZ=$3 date -d "$2" +%s)" "$dir/$1"; }

new_case whole-backup
file data/a.txt; file data/sub/b.txt
run_tavrix '/D data bk\'

# A tool that cannot read the year-first date drops every switch after it
# and copies the top folder's files only.
new_case old-format
file data/a.txt; file data/sub/b.txt
run_tavrix '/o /D data bk\'

# Past 260 characters the tool puts the files somewhere else: a target
# folder that long is refused before the start.
new_case long-destination
file data/a.txt
long=$(printf 'l%.0s' $(seq 150))
run_tavrix "/D data bk\\$long\\$long\\"

run_cases

# The tool reads the date switch as midnight in UTC: east of UTC it skips
# what changed early in the local day.
new_case zone-east
file data/early.txt; touch_at data/early.txt 'today 00:00:01' Pacific/Kiritimati
run_tavrix '/D data bk\'
run_cases TZ=Pacific/Kiritimati

new_case zone-utc
file data/early.txt; touch_at data/early.txt 'today 00:00:01' UTC
run_tavrix '/D data bk\'
run_cases TZ=UTC

# A disk that fills in the middle of the copy.
new_case disk-fills
mkdir -p "$dir/full"
for name in 1 2 3; do head -c 400000 /dev/urandom > "$dir/$name.bin"; done
mkdir -p "$dir/data" && mv "$dir"/?.bin "$dir/data/"
if [ "$(id -u)" -ne 0 ]; then
  skip disk-fills "needs root to mount a small disk"
elif ! mount -t tmpfs -o size=600k tmpfs "$dir/full"; then
  skip disk-fills "cannot mount a tmpfs here"
else
  mounts+=("$dir/full")
  run_tavrix '/D data full\'
  run_cases
fi

# What the account may not read or write, as an account without root's
# rights meets it.
unprivileged=1
if [ "$(id -u)" -ne 0 ] || ! id nobody >/dev/null 2>&1; then
  skip unreadable-source "needs root, and the account nobody, to run wine as another account"
  skip refuses-writes "needs root, and the account nobody, to run wine as another account"
  unprivileged=0
  cases_to_run=()
fi
if [ "$unprivileged" = 1 ]; then
  new_case unreadable-source
  file data/a.txt; file data/locked.txt; chmod 000 "$dir/data/locked.txt"
  run_tavrix '/D data bk\'

  new_case refuses-writes
  file data/a.txt; mkdir -p "$dir/bk"; chmod 555 "$dir/bk"
  run_tavrix '/D data bk\'
  chown nobody "$work/unreadable-source" "$work/refuses-writes"

  mkdir -p "$unprivileged_prefix" && chown nobody "$unprivileged_prefix"
  unprivileged_run() { runuser -u nobody -- env HOME="$unprivileged_prefix" WINEPREFIX="$unprivileged_prefix" "$@"; }
  unprivileged_run timeout 300 wine cmd /c exit 0 </dev/null >/dev/null 2>&1
  master=$work/unprivileged.bat
  printf '@echo off\r\n' > "$master"
  for job_file in "${cases_to_run[@]}"; do printf 'call "%s"\r\n' "$(windows "$job_file")" >> "$master"; done
  cases_to_run=()
  unprivileged_run timeout 300 wine cmd /c "$(windows "$master")" </dev/null >/dev/null 2>&1
fi

read_stamps_after

in_case whole-backup
expect_level 0
expect_file bk/STAMP/sub/b.txt
expect_output 'tavrix: backup checked: 2 file(s), 24 bytes in bk\STAMP\'
end_case

in_case old-format
expect_level 3
expect_file bk/STAMP/a.txt
expect_error 'tavrix: not in the backup: data\sub\b.txt'
end_case

in_case long-destination
expect_level 125
expect_error 'characters as a full path, 247 at most'
expect_none bk
end_case

in_case zone-east
expect_level 3
expect_error 'tavrix: not in the backup: data\early.txt'
end_case

in_case zone-utc
expect_level 0
end_case

if [ -f "$work/disk-fills/level.txt" ]; then
  in_case disk-fills
  expect_level 3
  expect_error 'in the backup: data\2.bin'
  end_case
fi

if [ "$unprivileged" = 1 ]; then
  in_case unreadable-source
  expect_level 3
  expect_file bk/STAMP/a.txt
  expect_error 'tavrix: not in the backup: data\locked.txt'
  end_case

  in_case refuses-writes
  expect_level 3
  expect_error 'tavrix: not in the backup: data\a.txt'
  end_case
fi

report
