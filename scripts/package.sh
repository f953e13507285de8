#!/usr/bin/env bash
# Builds the Debian package in build-pkg (optimised, no tests, stripped by
# cpack) and checks it as Debian would: lintian with no error and no warning,
# the desktop entry and the AppStream metadata as the package installs them.
# Prints the package's path last.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${1:-build-pkg}
jobs=$(nproc)

# Debian's own compiler and linker hardening (what dpkg-buildflags gives a
# package with hardening=+all), less -Wdate-time: the build stamp in the help
# panel is the build's date on purpose. Release's -O3 comes after -O2.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
cxxflags=${cxxflags//-Wdate-time/}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQT4410_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  >/dev/null
cmake --build "$build" -j "$jobs"
rm -f "$build"/qt4410_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/qt4410_*.deb)

# lintian refuses to run as root unless told; CI runs as root.
root=()
[ "$(id -u)" -ne 0 ] || root=(--allow-root)
lintian "${root[@]}" --fail-on error,warning --display-info --info "$deb"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
desktop-file-validate "$tree"/usr/share/applications/*.desktop
# validate-tree also checks that the metadata's desktop entry is in the tree.
appstreamcli validate-tree --no-net --pedantic "$tree"
echo "$deb"
