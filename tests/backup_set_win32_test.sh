#!/usr/bin/env bash
# Three nights of tavrix.exe under wine, run from a batch file by cmd.exe
# with the system's own xcopy.exe, the clock set by faketime: the first
# night is a full copy; a file unpacked with an old time reaches the next
# night's folder; after every night tavrix-restore.exe gives back the tree
# as it stood (names, contents and times), non-ASCII names included and
# into a destination whose paths pass 260 characters; and its test finds
# the tree the same.
#   backup_set_win32_test.sh TAVRIX_EXE RESTORE_EXE
set -uo pipefail
: "${WINEPREFIX:?}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
source "$(dirname "$0")/batch_lib.sh"
tavrix=$(windows "$1")
restore=$(windows "$2")
work=$(mktemp -d /tmp/tavrix-set-win.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A deep place to restore into: each restored path is longer than 260.
deep=restored
for i in 1 2 3 4 5 6; do deep="$deep\\a-folder-name-of-forty-characters-$i-xxxx"; done

# What a tree holds: each file's path, size, last write (seconds) and a
# checksum of its contents, and each folder.
tree_of() {
  (cd "$1" && find . -mindepth 1 \( -type d -printf 'folder %P\n' \) -o \
     \( -type f -printf 'file %P %s %Ts ' -exec sh -c 'md5sum < "$1" | cut -c1-32' _ {} \; \)) | sort
}

# night NAME MOMENT: tavrix at MOMENT (UTC), then a restore of that night's
# folder and the restore's test against the source.
night() {
  local name=$1 moment=$2 stamp=$3
  new_case "$name"
  rm -f "$dir/job.bat"
  job '@echo off'
  job "cd /d $(windows "$work/tree")"
  run_tavrix "/d data bk\\"
  job "$restore bk\\$stamp\\ $name\\$deep > restore-out.txt 2> restore-err.txt"
  job '> restore-level.txt echo %ERRORLEVEL%'
  job "$restore /t bk\\$stamp data > test-out.txt 2> test-err.txt"
  job '> test-level.txt echo %ERRORLEVEL%'
  # The nights share one tree: no result of an earlier night may stand in
  # for tonight's. Where wine did not start the batch file at all (now and
  # then it does not), nothing ran, and it is started once more.
  local result
  for result in level out err restore-level restore-out restore-err test-level test-out test-err; do
    rm -f "$work/tree/$result.txt"
  done
  local try
  for try in 1 2; do
    TZ=UTC NO_FAKE_STAT=1 faketime "$moment" timeout 120 wine cmd /c "$(windows "$dir/job.bat")" \
      </dev/null >/dev/null 2>&1
    [ -e "$work/tree/out.txt" ] && break
    echo "wine did not run the batch file of night $name; starting it again"
  done
  dir=$work/tree
  case=$name
  case_ok=1
  local level
  level=$(tr -d '\r\n ' < "$dir/level.txt" 2>/dev/null)
  [ "$level" = 0 ] || [ "$level" = 1 ] || fail "level ${level:-none}; $(cat "$dir/out.txt" "$dir/err.txt" 2>/dev/null)"
  [ ! -s "$dir/err.txt" ] || fail "errors: $(cat "$dir/err.txt")"
  [ -f "$dir/bk/$stamp.tavrix-listing" ] || fail "no listing beside bk/$stamp"
  level=$(tr -d '\r\n ' < "$dir/restore-level.txt" 2>/dev/null)
  [ "$level" = 0 ] || fail "restore level ${level:-none}: $(cat "$dir/restore-err.txt" 2>/dev/null)"
  local restored="$dir/$name/${deep//\\//}"
  [ "$(tree_of "$dir/data")" = "$(tree_of "$restored")" ] ||
    fail "the restore differs: $(diff <(tree_of "$dir/data") <(tree_of "$restored") | head -5)"
  level=$(tr -d '\r\n ' < "$dir/test-level.txt" 2>/dev/null)
  [ "$level" = 0 ] || fail "restore test level ${level:-none}: $(cat "$dir/test-out.txt" "$dir/test-err.txt")"
}

mkdir -p "$work/tree/data/sub/empty" "$work/tree/data/日本"
cd "$work/tree" || exit 1
printf 'one' > data/a.txt
printf 'Jürgen' > data/Jürgen.txt
printf 'memo' > data/日本/メモ.txt
printf 'old' > data/sub/old.txt
touch -d '2019-01-01 10:00:00' data/a.txt data/Jürgen.txt data/日本/メモ.txt data/sub/old.txt

night first '2027-01-02 23:30:00' 270102
[ -f bk/270102/sub/old.txt ] || fail "the first night left out a file written long ago"
end_case

# An archive unpacked: a folder of files with their old times; an edit.
mkdir -p data/unpacked
printf 'from the archive' > data/unpacked/readme.txt
touch -d '2018-05-05 05:05:05' data/unpacked/readme.txt
printf 'one, edited' > data/a.txt
touch -d '2027-01-03 14:00:00' data/a.txt
night second '2027-01-03 23:30:00' 270103
[ -f bk/270103/unpacked/readme.txt ] || fail "the unpacked file is not in the next night's folder"
[ ! -e bk/270103/sub/old.txt ] || fail "a file an earlier folder holds was copied again"
end_case

# A file deleted and a folder renamed: the restore has neither the file nor
# the old name.
rm data/sub/old.txt
mv data/unpacked data/archive
night third '2027-01-04 23:30:00' 270104
end_case

report
