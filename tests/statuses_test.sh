#!/usr/bin/env bash
# The exit statuses of tavrix that its manual page names are those that
# the README's status table names: neither tells of a status the other
# does not know. "the tool's own" in the README stands for the copy tool's
# statuses, which its own manual page names.
#   statuses_test.sh README TAVRIX_PAGE XCOPY_PAGE
set -uo pipefail
readme=$1 tavrix_page=$2 xcopy_page=$3

# The statuses a manual page names in EXIT STATUS, each the tag of a
# paragraph (".TP", then ".B 2, 4, 5" for three).
page_statuses() {
  sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$1" | awk 'tagged && /^\.B / { sub(/^\.B /, ""); print } { tagged = /^\.TP/ }' |
    sed 's/, /\n/g'
}

readme_statuses() {
  sed -n '/^## Exit status/,/^What status 0 guarantees/p' "$readme" | grep '^| ' | tail -n +2 |
    cut -d'|' -f2 | sed 's/^ *//; s/ *$//' | while read -r status; do
      if [ "$status" = "the tool's own" ]; then page_statuses "$xcopy_page"; else echo "$status"; fi
    done
}

page=$(page_statuses "$tavrix_page" | sort -u)
table=$(readme_statuses | sort -u)
if [ -z "$page" ] || [ "$page" != "$table" ]; then
  echo "the manual page names: $(echo $page)"
  echo "the README names:      $(echo $table)"
  exit 1
fi
echo "both name: $(echo $page)"
