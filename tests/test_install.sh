#!/usr/bin/env bash
# Installation: `cmake --install` puts the program, the udev rule, the desktop
# entry, the icon, the manual page, the AppStream metadata and the package's
# changelog and copyright where they belong, and the Debian package carries
# the same files.
set -u
build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$work/stage" >/dev/null || fail "cmake --install"
want=(bin/qt4410 lib/udev/rules.d/60-qt4410.rules share/applications/qt4410.desktop
      share/icons/hicolor/scalable/apps/qt4410.svg share/man/man1/qt4410.1.gz
      share/doc/qt4410/changelog.gz share/doc/qt4410/copyright
      share/metainfo/com.korvelix.qt4410.metainfo.xml lib/systemd/user/qt4410.service)
for f in "${want[@]}"; do
  [ -e "$work/stage/$f" ] || fail "not installed: $f"
done
[ -x "$work/stage/bin/qt4410" ] || fail "the program is not executable"
rule="$work/stage/lib/udev/rules.d/60-qt4410.rules"
grep -q 'ATTR{idVendor}=="0403", ATTR{idProduct}=="6010", ATTR{product}=="KRVX_QT4410", TAG+="uaccess"' "$rule" ||
  fail "the rule does not match the bridge with the uaccess tag"
grep -q '^Exec=qt4410$' "$work/stage/share/applications/qt4410.desktop" || fail "desktop entry"

# Every option the program lists has an entry (the line after .TP) in its
# manual page; Qt's own --help-all is the toolkit's.
entries=$(sed 's/\\-/-/g' "$(dirname "$0")/../docs/qt4410.1" | awk 'last == ".TP" { print } { last = $0 }')
for opt in $("$build/app/qt4410" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u | grep -vx -- --help-all); do
  grep -qE -- "$opt([^a-z0-9-]|$)" <<<"$entries" || fail "no entry in the manual page for $opt"
done

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >/dev/null) ||
  fail "cpack"
deb=$(ls "$work"/pkg/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no package built"
contents=$(dpkg-deb -c "$deb")
for f in "${want[@]}"; do
  grep -q "\./usr/$f\$" <<<"$contents" || fail "not in the package: /usr/$f"
done
dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 || fail "the package does not depend on Qt"
echo "1 passed, 0 failed"
