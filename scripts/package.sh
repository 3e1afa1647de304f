#!/usr/bin/env bash
# Builds the Debian package of nivo with debhelper (resources/linux/debian):
#   build/package/nivo_<version>_<arch>.deb
# The version is the CMake project's. The program is built in build/linux-package, a folder of the
# package's own that no other build shares, so its settings touch no other build. lintian checks the
# result (an error or a warning fails the script). Prints the package's path as its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
checkout=$(pwd)
out=build/package
stage=$out/source

version=$(sed -n 's/^project(Nivo VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package.sh: no version in CMakeLists.txt" >&2; exit 1; }
maintainer=$(sed -n 's/^Maintainer: //p' resources/linux/debian/control)
# The last commit's time, so that the same sources make the same package.
date=$(date -R -d @"${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}")

# dpkg-buildpackage works in a folder whose debian/ it owns and leaves the package beside that folder.
rm -rf "$out"
mkdir -p "$stage"
cp -r resources/linux/debian "$stage/"
printf 'nivo (%s) unstable; urgency=medium\n\n  * Built from the project sources.\n\n -- %s  %s\n' \
  "$version" "$maintainer" "$date" >"$stage/debian/changelog"
(cd "$stage" && NIVO_SOURCE=$checkout dpkg-buildpackage --build=binary --no-sign) >"$out/build.log" 2>&1 ||
  { tail -n 40 "$out/build.log" >&2; echo "package.sh: the build failed, see $out/build.log" >&2; exit 1; }

deb=$out/nivo_${version}_$(dpkg --print-architecture).deb
lintian --fail-on error,warning "$deb" >&2
echo "$deb"
