#!/usr/bin/env bash
# tavrix.exe as administrators run it: from batch files run by wine's
# cmd.exe, with paths written the ways people write them, the real
# xcopy.exe doing the copies (or, where nothing may start, the stand-in
# that records its arguments). Each case checks the files on disk, the echo
# line and %ERRORLEVEL%.
#   batch_win32_test.sh TAVRIX_EXE STANDIN_DIR
set -uo pipefail
: "${WINEPREFIX:?}"
export WINEDEBUG=-all
tavrix_exe=$1
standin_dir=$2

windows() { local path=${1//\//\\}; printf 'Z:%s' "$path"; }
tavrix=$(windows "$tavrix_exe")
standin=$(windows "$standin_dir")
work=$(mktemp -d /tmp/tavrix-batch.XXXXXX)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
fail() { echo "FAILED $case: $*" >&2; failed=$((failed + 1)); case_ok=0; }

# new_case NAME: a folder of its own, with a batch file that starts in it.
new_case() {
  case=$1
  dir=$work/$case
  mkdir -p "$dir"
  printf '@echo off\r\nsetlocal\r\ncd /d "%%~dp0"\r\n' > "$dir/job.bat"
}
# job LINE: a line of the case's batch file (CR LF added).
job() { printf '%s\r\n' "$1" >> "$dir/job.bat"; }
# run_tavrix ARGUMENTS: tavrix.exe with its output and level kept.
run_tavrix() { job "$tavrix $1 > out.txt 2> err.txt"; job 'echo %ERRORLEVEL%> level.txt'; }
use_standin() { job "set PATH=$standin;%PATH%"; job 'set TAVRIX_ARGV_RECORD=%~dp0argv.txt'; }
file() { mkdir -p "$(dirname "$dir/$1")"; printf '%s' "${2:-$1}" > "$dir/$1"; }

stamps_before=$(date +%Y%m%d)

# Every case's batch file, then one wine start for all of them.
new_case quoted-trailing-backslash
file "my data/a.txt"; file "my data/sub/b.txt"
run_tavrix '/D "my data" "backup 2\"'

new_case quoted-trailing-backslash-display-only
file "my data/a.txt"
run_tavrix '/D "my data" "backup 2\" /v'

new_case both-quoted-with-trailing-backslash
file "my data/a.txt"; file "my/wrong.txt"
run_tavrix '/D "my data\" "backup 2\"'

new_case batch-folder-and-variable
file "data/a.txt"
job 'set BK=%~dp0bk\'
run_tavrix '/D "%~dp0data" "%BK%"'

new_case forward-slashes
file "data/a.txt"
run_tavrix "/D $(windows "$work/forward-slashes" | tr '\\' /)/data $(windows "$work/forward-slashes" | tr '\\' /)/bk/"

new_case forward-slashes-reach-the-tool
use_standin
run_tavrix "/D Z:/data Z:/bk/"

new_case blanks-without-quotes
file "data/a.txt"
use_standin
run_tavrix "/D data $(windows "$work/blanks-without-quotes")\\my backups\\"

new_case target-inside-source
file "data/a.txt"
use_standin
job 'cd data'
run_tavrix '/D . backup\'
job 'cd ..'
job 'move data\out.txt . > nul'
job 'move data\err.txt . > nul'
job 'move data\level.txt . > nul'

new_case drive-not-mapped
file "data/a.txt"
use_standin
run_tavrix '/D data Q:\backup\'

new_case file-in-the-way
file "data/a.txt"; file "backup"
use_standin
run_tavrix '/D data backup\'

master=$work/all.bat
printf '@echo off\r\n' > "$master"
for job_file in "$work"/*/job.bat; do printf 'call "%s"\r\n' "$(windows "$job_file")" >> "$master"; done
timeout 300 wine cmd /c "$(windows "$master")" </dev/null >/dev/null 2>&1

# The time-zone case runs alone: wine takes the system's zone from the
# environment it starts with.
new_case time-zone-name
run_tavrix '/v /H a b\'
zone_before=$(TZ=Pacific/Kiritimati date +%Y%m%d%H)
TZ=Pacific/Kiritimati timeout 120 wine cmd /c "$(windows "$dir/job.bat")" </dev/null >/dev/null 2>&1
zone_after=$(TZ=Pacific/Kiritimati date +%Y%m%d%H)

stamps_after=$(date +%Y%m%d)

# The checks. `stamp` is today's, read before and after the runs.
in_case() { case=$1; dir=$work/$1; case_ok=1; }
expect_level() {
  local level
  level=$(tr -d '\r\n ' < "$dir/level.txt" 2>/dev/null)
  [ "$level" = "$1" ] || fail "level ${level:-none}, expected $1; err: $(cat "$dir/err.txt" 2>/dev/null)"
}
# expect_file PATH_WITH_STAMP: STAMP stands for today's date.
expect_file() {
  local path_before=${1//STAMP/$stamps_before} path_after=${1//STAMP/$stamps_after}
  [ -f "$dir/$path_before" ] || [ -f "$dir/$path_after" ] || fail "no file $1"
}
expect_none() { [ ! -e "$dir/$1" ] || fail "$1 should not exist"; }
expect_output() {
  local before=${1//STAMP/$stamps_before} after=${1//STAMP/$stamps_after}
  grep -qF -- "$before" "$dir/out.txt" || grep -qF -- "$after" "$dir/out.txt" ||
    fail "output lacks: $1; output: $(cat "$dir/out.txt")"
}
expect_error() {
  local before=${1//STAMP/$stamps_before} after=${1//STAMP/$stamps_after}
  grep -qF -- "$before" "$dir/err.txt" || grep -qF -- "$after" "$dir/err.txt" ||
    fail "error lacks: $1; error: $(cat "$dir/err.txt")"
}
expect_arguments() {
  local before=${1//STAMP/$stamps_before} after=${1//STAMP/$stamps_after} recorded
  recorded=$(tr -d '\r' < "$dir/argv.txt" 2>/dev/null)
  [ "$recorded" = "$before" ] || [ "$recorded" = "$after" ] || fail "the tool received: $recorded"
}
end_case() { [ "$case_ok" = 1 ] && passed=$((passed + 1)); }

in_case quoted-trailing-backslash
expect_level 0
expect_file "backup 2/STAMP/a.txt"; expect_file "backup 2/STAMP/sub/b.txt"
expect_output 'xcopy.exe "my data" "backup 2\STAMP\\" /d:'
end_case

in_case quoted-trailing-backslash-display-only
expect_level 0
expect_output 'xcopy.exe "my data" "backup 2\STAMP\\" /d:'
expect_none "backup 2"
end_case

in_case both-quoted-with-trailing-backslash
expect_level 0
expect_file "backup 2/STAMP/a.txt"
expect_none "backup 2/STAMP/wrong.txt"
[ -z "$(ls -d "$dir"/data* 2>/dev/null)" ] || fail "a folder named after the wrong pieces was made"
end_case

in_case batch-folder-and-variable
expect_level 0
expect_file "bk/STAMP/a.txt"
end_case

in_case forward-slashes
expect_level 0
expect_file "bk/STAMP/a.txt"
expect_output '/data" "Z:/'
end_case

in_case forward-slashes-reach-the-tool
expect_level 0
expect_arguments "$(printf 'Z:/data\nZ:/bk/STAMP\\\n/d:%s\n/s\n/c\n/y' "$(date +%m-%d-%Y)")"
end_case

in_case blanks-without-quotes
expect_level 125
expect_error 'tavrix: unexpected argument "backups\" after the destination; put a path that holds blanks in double quotes'
expect_none argv.txt; expect_none my
end_case

in_case target-inside-source
expect_level 125
expect_error 'lies inside the source "."; with /s the copy would copy itself'
expect_output 'xcopy.exe . backup\STAMP\ /d:'
expect_none argv.txt; expect_none data/argv.txt; expect_none data/backup
end_case

in_case drive-not-mapped
expect_level 125
expect_error 'tavrix: the drive or share of the target folder "Q:\backup\STAMP\" does not exist'
expect_none argv.txt
end_case

in_case file-in-the-way
expect_level 125
expect_error 'is not a folder, so the target folder "backup\STAMP\" cannot be made'
expect_none argv.txt
end_case

in_case time-zone-name
expect_level 0
grep -qE "b\\\\($zone_before|$zone_after)\\\\ " "$dir/out.txt" ||
  fail "the stamp is not the hour in Pacific/Kiritimati ($zone_before): $(cat "$dir/out.txt")"
end_case

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
