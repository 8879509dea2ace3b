# Helpers for the tests that run tavrix.exe from batch files under wine's
# cmd.exe. Sourced; the sourcing script sets `tavrix` (tavrix.exe's Windows
# path) and `work` (a folder of its own), and may set `standin`.
#
# Each case has a folder of its own with a batch file that starts there;
# the batch files run first (all in one wine start where they can), the
# checks after. STAMP in an expected text stands for today's date, read
# before and after the runs.

windows() { local path=${1//\//\\}; printf 'Z:%s' "$path"; }

passed=0
failed=0
skipped=0
fail() { echo "FAILED $case: $*" >&2; failed=$((failed + 1)); case_ok=0; }
skip() { echo "SKIPPED $1: $2"; skipped=$((skipped + 1)); }

# new_case NAME: a folder of its own, with a batch file that starts in it.
new_case() {
  case=$1
  dir=$work/$case
  mkdir -p "$dir"
  printf '@echo off\r\nsetlocal\r\ncd /d "%%~dp0"\r\n' > "$dir/job.bat"
  cases_to_run+=("$dir/job.bat")
}
# job LINE: a line of the case's batch file (CR LF added).
job() { printf '%s\r\n' "$1" >> "$dir/job.bat"; }
# run_tavrix ARGUMENTS: tavrix.exe with its output and level kept.
run_tavrix() { job "$tavrix $1 > out.txt 2> err.txt"; job '> level.txt echo %ERRORLEVEL%'; }
use_standin() { job "set PATH=$standin;%PATH%"; job 'set TAVRIX_ARGV_RECORD=%~dp0argv.txt'; }
# file PATH [CONTENTS]: a file below the case's folder.
file() { mkdir -p "$(dirname "$dir/$1")"; printf '%s' "${2:-$1}" > "$dir/$1"; }

# run_cases [ENV...]: every case's batch file made since the last call, in
# one wine start, with the environment given (wine reads the time zone
# from the environment it starts with).
cases_to_run=()
run_cases() {
  local master=$work/all-$RANDOM.bat
  printf '@echo off\r\n' > "$master"
  for job_file in "${cases_to_run[@]}"; do printf 'call "%s"\r\n' "$(windows "$job_file")" >> "$master"; done
  cases_to_run=()
  env "$@" timeout 300 wine cmd /c "$(windows "$master")" </dev/null >/dev/null 2>&1
}

stamps_before=$(date +%Y%m%d)
read_stamps_after() { stamps_after=$(date +%Y%m%d); }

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
expect_in() {
  local where=$1 before=${2//STAMP/$stamps_before} after=${2//STAMP/$stamps_after}
  grep -qF -- "$before" "$dir/$where" || grep -qF -- "$after" "$dir/$where" ||
    fail "$where lacks: $2; it holds: $(cat "$dir/$where")"
}
expect_output() { expect_in out.txt "$1"; }
expect_error() { expect_in err.txt "$1"; }
expect_arguments() {
  local before=${1//STAMP/$stamps_before} after=${1//STAMP/$stamps_after} recorded
  recorded=$(tr -d '\r' < "$dir/argv.txt" 2>/dev/null)
  [ "$recorded" = "$before" ] || [ "$recorded" = "$after" ] || fail "the tool received: $recorded"
}
end_case() { [ "$case_ok" = 1 ] && passed=$((passed + 1)); }

report() {
  echo "$passed passed, $failed failed, $skipped skipped"
  [ "$failed" -eq 0 ]
}
