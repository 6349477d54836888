#!/usr/bin/env bash
# Checks the .deb that build_deb.sh made: control fields, the files a Debian system and a software
# centre look for, the programs' hardening, and that the unpacked programs run on the system's
# libraries alone.
# Usage: deb_test.sh DEB_DIR hardened|plain
set -euo pipefail
debs=("$1"/zelvor_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || { echo "FAIL: no package in $1" >&2; exit 1; }
hardened=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
depends=$(field Depends)
echo "Depends: $depends"
# Every caption is Chinese: a CJK font is needed to read anything, and Qt's translations for its dialogs.
for needed in libqt6core6 libqt6widgets6 libqt6network6 libcurl4 libssl3 qt6-qpa-plugins libqt6svg6 ffmpeg \
              'fonts-noto-cjk \| fonts-wqy-microhei' qt6-translations-l10n; do
  grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed"
done
if grep -Eq -- '-dev( |,|$)' <<<"$depends"; then fail "Depends names a -dev package"; fi
# Only the adapter lookup runs lspci, only https services need the CA certificates.
for optional in pciutils ca-certificates; do
  if grep -Eq "(^|, )$optional( |,|$)" <<<"$depends"; then fail "Depends names $optional, which is only recommended"; fi
done
recommends=$(field Recommends)
for wanted in 'libsecret-1-0' 'gnome-keyring \| kwalletmanager' 'xdg-utils' 'ca-certificates' 'pciutils'; do
  grep -Eq "(^|, )$wanted( |,|$)" <<<"$recommends" || fail "Recommends lacks $wanted: $recommends"
done
grep -Eq '^[^<>]+ <[^@<> ]+@[^@<> ]+\.[a-z]+>$' <<<"$(field Maintainer)" || fail "Maintainer without an address: $(field Maintainer)"
# One paragraph: no line of the long description is a CMake list's ';' or an empty line.
description=$(field Description)
if grep -q '^ *;' <<<"$description"; then fail "a description line begins with ';': $description"; fi
[ "$(wc -l <<<"$description")" -ge 3 ] || fail "the description has no long part: $description"

root="$scratch/root"
dpkg -x "$deb" "$root"
for f in usr/bin/zelvor usr/bin/zelvor-cli \
         usr/share/applications/io.github.zelvor.Zelvor.desktop \
         usr/share/metainfo/io.github.zelvor.Zelvor.metainfo.xml \
         usr/share/icons/hicolor/scalable/apps/zelvor.svg \
         usr/share/man/man1/zelvor.1.gz usr/share/man/man1/zelvor-cli.1.gz \
         usr/share/doc/zelvor/copyright usr/share/doc/zelvor/changelog.gz; do
  [ -f "$root/$f" ] || fail "the package lacks /$f"
done
[ -x "$root/usr/bin/zelvor" ] && [ -x "$root/usr/bin/zelvor-cli" ] || fail "the programs are not executable"
# The decoding module the programs load on first use, where they look for it (../lib/zelvor/modules from
# bin/), with every library it needs on the system.
module=$root/usr/lib/zelvor/modules/libzelvor-frames.so
[ -f "$module" ] || fail "the package lacks the frame module /usr/lib/zelvor/modules/libzelvor-frames.so"
if ldd "$module" | grep -q 'not found'; then fail "the frame module lacks a library: $(ldd "$module" | grep 'not found')"; fi
# The HTML converter's child, where the programs start it (../lib/zelvor from bin/).
helper=$root/usr/lib/zelvor/zelvor-html
[ -x "$helper" ] || fail "the package lacks the converter /usr/lib/zelvor/zelvor-html"
if ldd "$helper" | grep -q 'not found'; then fail "zelvor-html lacks a library: $(ldd "$helper" | grep 'not found')"; fi
desktop=$root/usr/share/applications/io.github.zelvor.Zelvor.desktop
grep -q '^Exec=zelvor$' "$desktop" || fail "desktop entry does not start zelvor"
# The icon also as PNG in the sizes menus and docks take, each of its directory's size.
for size in 48 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/zelvor.png
  [ -f "$png" ] || fail "the package lacks /usr/share/icons/hicolor/${size}x${size}/apps/zelvor.png"
  file -b "$png" | grep -q "^PNG image data, $size x $size," || fail "zelvor.png for $size is $(file -b "$png")"
done
# The screenshot the metainfo names is the picture the package carries.
metainfo=$root/usr/share/metainfo/io.github.zelvor.Zelvor.metainfo.xml
shot=$(sed -n 's|.*<image>.*/\([^/<]*\)</image>.*|\1|p' "$metainfo")
[ -n "$shot" ] && [ -f "$root/usr/share/zelvor/screenshots/$shot" ] || fail "the screenshot '$shot' is not in the package"

# One version everywhere: the package, its changelog, the metainfo and both programs.
version=$(field Version)
changelog=$(zcat "$root/usr/share/doc/zelvor/changelog.gz" | head -1)
[[ "$changelog" == "zelvor ($version) "* ]] || fail "the changelog's newest entry is not $version: $changelog"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo names no release $version"
run() {
  (cd "$scratch" && env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
     HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" "$@")
}
[ "$(run "$root/usr/bin/zelvor-cli" --version)" = "zelvor-cli $version" ] || fail "zelvor-cli --version is not $version"
[ "$(run "$root/usr/bin/zelvor" --version)" = "zelvor $version" ] || fail "zelvor --version is not $version"
run "$root/usr/bin/zelvor" --help | grep -q '^usage: zelvor' || fail "zelvor --help gives no usage"

# The unpacked program runs on the system's libraries alone, away from the build tree.
out=$(run "$root/usr/bin/zelvor-cli" list) || fail "zelvor-cli list failed"
grep -q $'^update-check\tmain\t按钮_检查最新版' <<<"$out" || fail "zelvor-cli list lacks update-check: $out"
# A page converted by the packaged converter on its own, and by the text-conversion job of the unpacked
# program, which starts it from beside bin/.
mkdir -p "$scratch/pages"
printf '<p>包内转换</p>' >"$scratch/pages/a.html"
run "$helper" "$scratch/pages/a.html" "$scratch/result.json" 4 100000000 || fail "zelvor-html failed"
grep -q '"text":"包内转换' "$scratch/result.json" || fail "zelvor-html wrote $(cat "$scratch/result.json")"
run "$root/usr/bin/zelvor-cli" run html2txt --set "编辑框_html目录=$scratch/pages" --set 单选框_html转txt忽略图片=真 \
  >/dev/null || fail "zelvor-cli run html2txt failed"
[ "$(iconv -f GB18030 -t UTF-8 "$scratch/pages/a.txt")" = $'包内转换\r' ] ||
  fail "the packaged conversion wrote: $(iconv -f GB18030 -t UTF-8 "$scratch/pages/a.txt" | od -c | head -3)"

# The window the program opens is the one its launcher names (StartupWMClass is matched against the
# instance part of WM_CLASS): started from the package as a menu would, on a virtual screen.
wmclass=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ "$wmclass" = zelvor ] || fail "the desktop entry's StartupWMClass is '$wmclass', not zelvor"
for tool in xvfb-run xdotool xprop; do
  command -v "$tool" >/dev/null || fail "$tool is missing (bash scripts/setup installs it)"
done
shown=$(run env QT_QPA_PLATFORM=xcb ZELVOR_DATA_ROOT="$scratch/root-data" \
          xvfb-run -a -s '-screen 0 1366x768x24' sh -c '
  "$1" & pid=$!
  wid=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -1)
  [ -n "$wid" ] && xprop -id "$wid" WM_CLASS
  kill "$pid"; wait "$pid" 2>/dev/null; true' sh "$root/usr/bin/zelvor") || true
grep -q "^WM_CLASS(STRING) = \"$wmclass\", " <<<"$shown" || fail "the window's WM_CLASS is not \"$wmclass\": [$shown]"
echo "window: $shown"

# Debian's hardening, read from the programs as hardening-check does.
if [ "$hardened" = hardened ]; then
  for bin in "$root/usr/bin/zelvor" "$root/usr/bin/zelvor-cli" "$helper"; do
    p=$(basename "$bin")
    readelf -hW "$bin" | grep -q 'Type: *DYN' || fail "$p is not position-independent"
    readelf -dW "$bin" | grep -q 'FLAGS_1.*PIE' || fail "$p is not a PIE"
    readelf -lW "$bin" | grep -q 'GNU_RELRO' || fail "$p has no read-only relocations"
    readelf -dW "$bin" | grep -Eq '\(FLAGS\).*BIND_NOW|FLAGS_1.*NOW' || fail "$p binds symbols lazily (no -z now)"
    syms=$(readelf --dyn-syms -W "$bin")
    grep -q '__stack_chk_fail' <<<"$syms" || fail "$p has no stack protector"
    grep -Eq '__[a-z0-9_]+_chk(@|$| )' <<<"$syms" || fail "$p calls no fortified function"
  done
  echo "hardened: PIE, relro, bind-now, stack protector, fortify"
fi
echo "ok: $(basename "$deb")"
