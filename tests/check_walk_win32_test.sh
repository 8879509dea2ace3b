#!/usr/bin/env bash
# What tavrix.exe's check selects under wine, behind a stand-in xcopy.exe
# that copies nothing and ends with 0, so each selected file is named as
# not in the backup and nothing else is:
# - in zones whose clocks change at midnight, the folder stamp with /n at
#   00:30 the night after the change, and which files the date switch
#   selects (the clock set by faketime, file times left alone);
# - a source with two links back up its own tree, which the check follows
#   as the tool does: it ends, and names each file once.
#   check_walk_win32_test.sh TAVRIX_EXE STANDIN_DIR
set -uo pipefail
: "${WINEPREFIX:?}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
source "$(dirname "$0")/batch_lib.sh"
tavrix=$(windows "$1")
standin=$(windows "$2")
work=$(mktemp -d /tmp/tavrix-check-walk.XXXXXX)
trap 'rm -rf "$work"' EXIT
read_stamps_after  # the stamps here come from the clocks faketime sets

# zone_case NAME ZONE NOW OPTIONS STAMP SELECTED PASSED_OVER: a run at the
# local time NOW in ZONE; the files' last writes are moments since 1970.
zone_case() {
  local name=$1 zone=$2 now=$3 options=$4 stamp=$5
  new_case "$name"
  cases_to_run=()
  file data/selected.txt; touch -d "@$6" "$dir/data/selected.txt"
  file data/passed-over.txt; touch -d "@$7" "$dir/data/passed-over.txt"
  use_standin
  run_tavrix "$options data bk\\"
  TZ=$zone NO_FAKE_STAT=1 faketime "$now" timeout 120 wine cmd /c "$(windows "$dir/job.bat")" \
    </dev/null >/dev/null 2>&1
  in_case "$name"
  expect_level 3
  expect_output "xcopy.exe data bk\\$stamp\\ "
  expect_error 'tavrix: not in the backup: data\selected.txt'
  ! grep -q passed-over "$dir/err.txt" || fail "the date switch selects data\\passed-over.txt"
  end_case
}

# Cairo, 24 April 2026: 23:59:59 is followed by 01:00.
zone_case cairo-night Africa/Cairo '2026-04-25 00:30:00' '/n /d' 260424 1776983400 1776979800
zone_case cairo-day Africa/Cairo '2026-04-24 01:30:00' '/d' 260424 1776983400 1776979800
# Havana, 1 November 2026: 00:59:59 is followed by 00:00 again; the file
# was written at the first 00:30.
zone_case havana-night America/Havana '2026-11-02 00:30:00' '/n /d' 261101 1793507400 1793503800
# Beirut, 29 March 2026, and Santiago, 6 September 2026: midnight skipped.
zone_case beirut-night Asia/Beirut '2026-03-30 00:30:00' '/n /d' 260329 1774737000 1774733400
zone_case santiago-night America/Santiago '2026-09-07 00:30:00' '/n /d' 260906 1788669000 1788665400

new_case links-back-up
file data/a/one.txt; file data/a/b/two.txt
ln -s .. "$dir/data/a/up"
ln -s ../.. "$dir/data/a/b/up2"
use_standin
run_tavrix '/D data bk\'
run_cases
in_case links-back-up
expect_level 3
expect_error 'tavrix: not in the backup: data\a\one.txt'
expect_error 'tavrix: not in the backup: data\a\b\two.txt'
expect_error 'incomplete: 2 problem(s)'
end_case

report
