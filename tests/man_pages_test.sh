#!/usr/bin/env bash
# man_pages_test.sh PAGE...: each manual page renders, and groff finds
# nothing in it to warn about.
set -uo pipefail
failed=0
for page in "$@"; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  if [ -n "$warnings" ]; then
    echo "$page:"; echo "$warnings"; failed=1
  fi
  if ! MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q '^NAME'; then
    echo "$page: man does not render it"; failed=1
  fi
done
exit $failed
