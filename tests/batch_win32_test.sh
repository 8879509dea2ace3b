#!/usr/bin/env bash
# tavrix.exe as administrators run it: from batch files run by wine's
# cmd.exe, with paths written the ways people write them, the real
# xcopy.exe doing the copies (or, where nothing may start, the stand-in
# that records its arguments). Each case checks the files on disk, the echo
# line and %ERRORLEVEL%.
#   batch_win32_test.sh TAVRIX_EXE STANDIN_DIR README
set -uo pipefail
: "${WINEPREFIX:?}"
export WINEDEBUG=-all
source "$(dirname "$0")/batch_lib.sh"
tavrix=$(windows "$1")
standin=$(windows "$2")
readme=$3
standin_dir=$2
work=$(mktemp -d /tmp/tavrix-batch.XXXXXX)
drive_link=
trap 'rm -rf "$work"; [ -n "$drive_link" ] && rm -f "$drive_link"' EXIT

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
job 'set TAVRIX_STANDIN_STATUS=5'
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

new_case share-not-there
file "data/a.txt"
use_standin
run_tavrix '/D data \\nosuchhost\share\bk\'

new_case file-in-the-way
file "data/a.txt"; file "backup"
use_standin
run_tavrix '/D data backup\'

# A copy tool that crashed, and one that Ctrl+C ended, fail the job as a
# batch file tests it: a negative level would pass `if errorlevel 1`.
for crash in 3221225477:access-violation 3221225786:ctrl-c; do
  new_case "${crash#*:}"
  mkdir -p "$dir/data"
  use_standin
  job "set TAVRIX_STANDIN_STATUS=${crash%%:*}"
  run_tavrix '/D data bk\'
  job 'if errorlevel 1 (echo FAILED> verdict.txt) else (echo OK> verdict.txt)'
done

# A drive that stands for a folder inside the source: the copy would copy
# its own copies. Wine maps a drive to a folder as subst does.
new_case drive-inside-the-source
file data/a.txt; mkdir -p "$dir/data/inner"
drive_link=$WINEPREFIX/dosdevices/t:
ln -sfn "$dir/data/inner" "$drive_link"
use_standin
run_tavrix '/D data T:\bk\'

# A log of a run on a non-ASCII path: tavrix's lines in the code page that
# cmd and the copy tool write in (437 here), so the log reads in one
# encoding. The batch file itself is in that code page, as cmd reads it.
new_case log-encoding
file "Jürgen/a.txt"
job "$tavrix /D J"$'\x81'"rgen bk\\ > log.txt 2>&1"
job '> level.txt echo %ERRORLEVEL%'
job 'type log.txt > typed.txt'

# The README's nightly batch file, on this case's folders, with the
# stand-in as eventcreate.exe: it notes its arguments, as xcopy.exe does.
readme_job() {
  sed -n '/^    @echo off$/,/^    exit \/b %STATUS%$/p' "$readme" | sed 's/^    //' |
    sed "s|^tavrix.exe |${tavrix//\\/\\\\} |; s|\"D:\\\\my data\"|\"%~dp0data\"|; s|\"E:\\\\backups\\\\\"|\"%~dp0bk\\\\\"|" |
    sed 's/$/\r/' > "$dir/readme.bat"
  grep -q "%~dp0data" "$dir/readme.bat" || fail "the README's batch file is not as this test reads it"
  mkdir -p "$dir/events"
  cp "$standin_dir/xcopy.exe" "$dir/events/eventcreate.exe"
  use_standin
  job 'set PATH=%~dp0events;%PATH%'
  # As the task scheduler starts it: a cmd.exe of its own.
  job 'cmd /c readme.bat > out.txt 2> err.txt'
  job '> level.txt echo %ERRORLEVEL%'
}

# Nothing to copy and nothing changed: a quiet night is no failure.
new_case readme-quiet-night
mkdir -p "$dir/data"
job 'set TAVRIX_STANDIN_STATUS=1'
readme_job

# The tool says it copied, but nothing is there.
new_case readme-fell-short
file "data/a.txt"
readme_job

run_cases

# The time-zone case runs alone: wine takes the system's zone from the
# environment it starts with.
new_case time-zone-name
run_tavrix '/v /H a b\'
zone_before=$(TZ=Pacific/Kiritimati date +%Y%m%d%H)
run_cases TZ=Pacific/Kiritimati
zone_after=$(TZ=Pacific/Kiritimati date +%Y%m%d%H)

read_stamps_after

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
expect_level 5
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
expect_error 'tavrix: the drive or share of the target folder "Q:\backup\STAMP\" cannot be reached: '
expect_none argv.txt
end_case

in_case access-violation
expect_level 6
expect_error 'tavrix: xcopy.exe crashed: it ended with the exception code 0xC0000005'
expect_in verdict.txt FAILED
end_case

in_case ctrl-c
expect_level 2
expect_error 'tavrix: xcopy.exe was stopped by Ctrl+C (0xC000013A)'
expect_in verdict.txt FAILED
end_case

in_case drive-inside-the-source
expect_level 125
expect_error 'tavrix: the target folder "T:\bk\STAMP\" lies inside the source "data"; with /s the copy would copy itself'
expect_none argv.txt
end_case

in_case log-encoding
expect_level 0
expect_in log.txt "xcopy.exe J"$'\x81'"rgen bk\\STAMP\\ /d:"
expect_in log.txt "J"$'\x81'"rgen\\a.txt"
! grep -q "J"$'\xc3\xbc'"rgen" "$dir/log.txt" || fail "the log holds UTF-8 beside code page 437"
cmp -s "$dir/log.txt" "$dir/typed.txt" || fail "type shows the log otherwise than it is"
end_case

in_case readme-quiet-night
expect_level 0
! grep -q 'backup failed' "$dir/argv.txt" || fail "a quiet night was logged as a failure"
end_case

in_case readme-fell-short
expect_level 3
expect_in argv.txt 'backup failed: 3'
end_case

in_case share-not-there
expect_level 125
expect_error 'tavrix: the drive or share of the target folder "\\nosuchhost\share\bk\STAMP\" cannot be reached: '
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

report
