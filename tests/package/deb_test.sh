#!/usr/bin/env bash
# Packs the build as a .deb, unpacks it into a scratch root and runs zelvor-cli from there.
# Usage: deb_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The package's own staging and output stay out of the build tree.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack did not build the package"; }
debs=("$scratch"/out/zelvor_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one zelvor_*.deb, got: ${debs[*]}"
deb=${debs[0]}

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libqt6core6 libqt6widgets6 libcurl4 libssl3 qt6-qpa-plugins ffmpeg; do
  grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed"
done
if grep -Eq -- '-dev( |,|$)' <<<"$depends"; then fail "Depends names a -dev package"; fi

root="$scratch/root"
dpkg -x "$deb" "$root"
for f in usr/bin/zelvor usr/bin/zelvor-cli usr/share/applications/zelvor.desktop \
         usr/share/icons/hicolor/scalable/apps/zelvor.svg; do
  [ -f "$root/$f" ] || fail "the package lacks /$f"
done
[ -x "$root/usr/bin/zelvor" ] && [ -x "$root/usr/bin/zelvor-cli" ] || fail "the programs are not executable"
grep -q '^Exec=zelvor$' "$root/usr/share/applications/zelvor.desktop" || fail "desktop entry does not start zelvor"

# The unpacked program runs on the system's libraries alone, away from the build tree.
out=$(cd "$scratch" && env -u LD_LIBRARY_PATH HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" \
        "$root/usr/bin/zelvor-cli" list) || fail "zelvor-cli list failed"
grep -q $'^update-check\tmain\t按钮_检查最新版' <<<"$out" || fail "zelvor-cli list lacks update-check: $out"
echo "ok: $(basename "$deb")"
