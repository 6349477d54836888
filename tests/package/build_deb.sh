#!/usr/bin/env bash
# Packs the build as a .deb into OUT_DIR (emptied first) for the package tests.
# Usage: build_deb.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
rm -rf "$out"
mkdir -p "$out"
# cpack's staging stays inside OUT_DIR, away from the build tree's own files.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; echo "FAIL: cpack did not build the package" >&2; exit 1; }
debs=("$out"/zelvor_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one zelvor_*.deb, got: ${debs[*]}" >&2; exit 1; }
echo "built $(basename "${debs[0]}")"
