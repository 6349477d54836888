#!/usr/bin/env bash
# The manual pages agree with the programs: the same options, commands, exit codes, variables and
# jobs as --help and `zelvor-cli list` give, the version --version prints, and pages that man
# renders without a warning.
# Usage: manpage_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
status=0
fail() { echo "FAIL: $*" >&2; status=1; }
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
# The page as plain text: roff's escapes for '-' and '\' undone, font changes dropped.
plain() { sed -e 's/\\-/-/g; s/\\f[BIRP]//g; s/\\e/\\/g; s/\\&//g' "$1"; }
# One item of --help: its line and the deeper-indented lines that continue it.
helpitem() { awk -v k="$1" 'index($0, k) {on = 1; print; next} on && /^      / {print; next} {on = 0}'; }
section() { awk -v s="$2" '/^\.SH /{on = ($0 == ".SH " s)} on' "$1"; }
same() {  # what, from --help, from the page
  if [ "$2" != "$3" ]; then fail "$1 differ: --help/program: [$(echo $2)], page: [$(echo $3)]"; fi
}

for prog in zelvor zelvor-cli; do
  page=$build/dist/$prog.1
  [ -f "$page" ] || { fail "no page $page"; continue; }
  text=$(plain "$page")
  help=$(run "$build/src/$prog" --help)
  version=$(run "$build/src/$prog" --version)
  words() { grep -oE -- '(^|[^a-zA-Z0-9-])--?[a-z][a-z-]*' | grep -oE -- '--?[a-z][a-z-]*' | sort -u; }
  same "$prog options" "$(words <<<"$help" | grep -- '^--\|^-h$')" \
       "$(section <(plain "$page") OPTIONS | words | grep -- '^--\|^-h$')"
  same "$prog exit codes" "$(helpitem 'Exit codes:' <<<"$help" | grep -oE '\b[0-9]\b' | sort -u)" \
       "$(section "$page" 'EXIT STATUS' | sed -n 's/^\.B \([0-9]\)$/\1/p' | sort -u)"
  [[ "$(head -1 "$page")" == *"\"zelvor ${version##* }\""* ]] || fail "$prog.1 is not the page of version ${version##* }"
  for s in SYNOPSIS OPTIONS 'EXIT STATUS' ENVIRONMENT FILES; do
    grep -q "^\.SH $s\$" "$page" || fail "$prog.1 has no section $s"
  done
  grep -q 'ZELVOR_DATA_ROOT' <<<"$text" || fail "$prog.1 does not name ZELVOR_DATA_ROOT"
  # What man makes of it: no warning from the formatter.
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns about $prog.1: $warnings"
done

page=$build/dist/zelvor-cli.1
help=$(run "$build/src/zelvor-cli" --help)
same "zelvor-cli commands" "$(sed -nE 's/^(usage:)? +zelvor-cli ([a-z][a-z-]*).*/\2/p' <<<"$help" | sort -u)" \
     "$(section "$page" SYNOPSIS | plain /dev/stdin | sed -nE 's/^\.B zelvor-cli ([a-z][a-z-]*).*/\1/p' | sort -u)"
same "variables" "$(grep -oE 'ZELVOR_[A-Z0-9_]+' <<<"$help" | sort -u)" \
     "$(section "$page" ENVIRONMENT | plain /dev/stdin | grep -oE 'ZELVOR_[A-Z0-9_]+' | sort -u)"
same "jobs" "$(run "$build/src/zelvor-cli" list | cut -f1 | sort -u)" \
     "$(section "$page" JOBS | plain /dev/stdin | awk 'prev == ".TP" && /^\.B /{print $2} {prev = $0}' | sort -u)"

[ "$status" -eq 0 ] && echo "ok: the manual pages agree with --help and zelvor-cli list"
exit "$status"
