#!/bin/sh
# Fills zelvor-cli's manual page from the program itself, so the page never names a job or a
# variable the program does not know.
# Usage: manpage.sh ZELVOR_CLI TEMPLATE OUTPUT
#   %ZELVOR_CLI_JOBS%              one entry per line of `zelvor-cli list`
#   %ZELVOR_CLI_SERVICE_VARIABLES% the ZELVOR_ names under "Environment:" in `zelvor-cli --help`
set -eu
cli=$1 template=$2 out=$3
tmp="$out.tmp"
trap 'rm -f "$tmp" "$tmp.jobs" "$tmp.vars"' EXIT

# Text as roff reads it literally: backslashes and hyphens escaped, no line starting a request, and
# a break point before each non-ASCII character (Chinese has no blanks for roff to break lines at).
roff='function roff(s) { gsub(/\\/, "\\e", s); gsub(/-/, "\\-", s); gsub(/[\300-\377]/, "\\:&", s)
                      if (s ~ /^[.'"'"']/) s = "\\&" s; return s }'

env -u DISPLAY -u WAYLAND_DISPLAY "$cli" list | LC_ALL=C awk -F '\t' "$roff"'
  NF >= 3 {
    print ".TP"; print ".B " roff($1)
    if ($4 != "") { print roff($4); print ".br" }
    print "Window " roff($2) ", button " roff($3) "."
    n++
  }
  END { if (!n) exit 1 }' >"$tmp.jobs" || { echo "manpage.sh: zelvor-cli list named no job" >&2; exit 1; }

env -u DISPLAY -u WAYLAND_DISPLAY "$cli" --help | LC_ALL=C awk "$roff"'
  /^ *Environment:/ { on = 1 }
  on && !/^ *Environment:/ && !/^   / { on = 0 }
  on { while (match($0, /ZELVOR_[A-Z0-9_]+/)) { v = substr($0, RSTART, RLENGTH); $0 = substr($0, RSTART + RLENGTH)
         if (v != "ZELVOR_DATA_ROOT" && !(v in seen)) { seen[v] = 1; names[n++] = v } } }
  END { if (!n) exit 1
        for (i = 0; i < n; i++) print "\\fB" roff(names[i]) "\\fR" (i + 1 < n ? "," : ".") }' >"$tmp.vars" ||
  { echo "manpage.sh: zelvor-cli --help names no ZELVOR_ variable under Environment:" >&2; exit 1; }

awk -v jobs="$tmp.jobs" -v vars="$tmp.vars" '
  function copy(f,  l) { while ((getline l < f) > 0) print l; close(f) }
  $0 == "%ZELVOR_CLI_JOBS%" { copy(jobs); next }
  $0 == "%ZELVOR_CLI_SERVICE_VARIABLES%" { copy(vars); next }
  { print }' "$template" >"$tmp"
mv "$tmp" "$out"
trap - EXIT
rm -f "$tmp.jobs" "$tmp.vars"
