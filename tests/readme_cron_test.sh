#!/usr/bin/env bash
# The README's nightly cron line, run as cron runs it (sh, output mailed):
# a quiet night says nothing, a backup that falls short says so.
#   readme_cron_test.sh README TAVRIX COPY_TOOL
set -uo pipefail
readme=$1
tavrix_dir=$(dirname "$(realpath "$2")")
copytool_dir=$(dirname "$(realpath "$3")")
work=$(mktemp -d /tmp/tavrix-cron.XXXXXX)
trap 'rm -rf "$work"' EXIT

line=$(grep -m1 '^    30 1 \* \* \* tavrix ' "$readme") || { echo "the README has no cron line"; exit 1; }
# The command after the five time fields, on this test's folders.
command=$(sed -E 's/^ *([^ ]+ +){5}//' <<<"$line")
command=${command//\/home\/me\/data/$work\/data}
command=${command//\/mnt\/backup\//$work\/backup\/}

mkdir -p "$work/data" "$work/standin"
printf '#!/bin/sh\nexit 0\n' > "$work/standin/xcopy.exe"
chmod +x "$work/standin/xcopy.exe"
failed=0
# night NAME TOOL_DIR EXPECTED: runs the line; cron mails what it prints.
night() {
  local said
  said=$(cd "$work" && PATH="$tavrix_dir:$2:/usr/bin:/bin" sh -c "$command" 2>&1)
  if [ "$said" != "$3" ]; then echo "FAILED $1: it said '$said', expected '$3'"; failed=1; fi
}

echo "last year" > "$work/data/old.txt"
touch -d '400 days ago' "$work/data/old.txt"
night quiet "$copytool_dir" ""

echo "today" > "$work/data/new.txt"
night copied "$copytool_dir" ""

rm -rf "$work/backup"
night fell-short "$work/standin" "tavrix: not in the backup: $work/data/new.txt
tavrix: the backup in $work/backup/$(date -d yesterday +%y%m%d)\\ is incomplete: 1 problem(s); 0 file(s) as in the source
backup failed: status 3"
[ "$failed" -eq 0 ] && echo "3 passed"
exit $failed
