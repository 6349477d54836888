#!/usr/bin/env bash
# Debian's own checks on the package build_deb.sh made: lintian with no error and no warning (the
# package's override file says which tags are wrong for it, and why), the desktop entry, and the
# AppStream metainfo.
# Usage: lintian_test.sh DEB_DIR
set -euo pipefail
debs=("$1"/zelvor_*.deb)
deb=$(realpath -m "${debs[0]}")
[ -f "$deb" ] || { echo "FAIL: no package in $1" >&2; exit 1; }
for tool in lintian desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (bash scripts/setup installs it)" >&2; exit 1; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0

# Informational tags are listed too, so a new one shows in the test's output.
lintian --fail-on error,warning --display-info "$deb" >"$scratch/lintian.txt" 2>&1 || status=1
cat "$scratch/lintian.txt"
if grep -Eq '^[EW]: ' "$scratch/lintian.txt"; then status=1; fi

dpkg -x "$deb" "$scratch/root"
# Its hints count too: one of them is the entry showing in two menus.
desktop=$(desktop-file-validate "$scratch/root/usr/share/applications/io.github.zelvor.Zelvor.desktop" 2>&1) || status=1
if [ -n "$desktop" ]; then echo "$desktop"; status=1; fi
appstreamcli validate --no-net "$scratch/root/usr/share/metainfo/io.github.zelvor.Zelvor.metainfo.xml" || status=1

# As a fresh system would resolve it: every dependency is a package apt knows, and each group of
# recommended alternatives has one it knows (needs apt's package lists; scripts/setup fetches them).
if grep -q 'Candidate: [0-9]' <<<"$(apt-cache policy libc6 2>/dev/null)"; then
  apt-get install -s -q --no-install-recommends "$deb" >"$scratch/apt.txt" 2>&1 ||
    { cat "$scratch/apt.txt"; echo "FAIL: apt cannot resolve the package's dependencies"; status=1; }
  IFS=',' read -ra groups <<<"$(dpkg-deb -f "$deb" Recommends)"
  for group in "${groups[@]}"; do
    known=0
    for alt in ${group//|/ }; do
      if apt-cache show "$alt" >/dev/null 2>&1; then known=1; fi
    done
    [ "$known" -eq 1 ] || { echo "FAIL: no package of the recommended '$group' is known to apt"; status=1; }
  done
else
  echo "note: apt has no package lists here; the dependency simulation is left out"
fi

[ "$status" -eq 0 ] && echo "ok: lintian, desktop-file-validate and appstreamcli accept $(basename "$deb")"
exit "$status"
