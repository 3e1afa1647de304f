#!/usr/bin/env bash
# Builds the Debian package of nivo from a linux-release build:
#   build/linux-release/package/nivo_<version>_<arch>.deb
# The version is the CMake project's; the dependencies are computed by dpkg-shlibdeps; lintian checks
# the result (a lintian error fails the script). Prints the package's path as its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/linux-release
out=$build/package
[ -f $build/build.ninja ] || cmake --preset linux-release >/dev/null
cmake --build --preset linux-release --target nivo

# The package's maintainer; example.org until the project has an address of its own.
maintainer=${NIVO_MAINTAINER:-"Nivo Developers <nivo@example.org>"}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' $build/CMakeCache.txt)
arch=$(dpkg --print-architecture)
root=$out/root
rm -rf "$out"
mkdir -p "$root"

# Debian 12 keeps units and sysusers files below /lib, not /usr/lib.
cmake -DNIVO_SYSTEMD_UNIT_DIR=/lib/systemd/system -DNIVO_SYSUSERS_DIR=/usr/lib/sysusers.d $build >/dev/null
DESTDIR=$(pwd)/$root cmake --install $build --prefix /usr --strip >/dev/null

doc=$root/usr/share/doc/nivo
gzip -9n "$root/usr/share/man/man1/nivo.1"
printf 'nivo (%s) unstable; urgency=medium\n\n  * Built from the project sources.\n\n -- %s  %s\n' \
  "$version" "$maintainer" "$(date -R -d @"${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}")" |
  gzip -9n >"$doc/changelog.gz"
cat >"$doc/copyright" <<'TEXT'
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: nivo

Files: *
Copyright: 2026 Kavrin
License: proprietary
 All rights reserved.

Files: libmicrohttpd/*
Copyright: the authors of GNU libmicrohttpd
License: eCos-2.0
 nivo carries GNU libmicrohttpd 1.0.1, built without HTTPS, linked into its
 program. Its authors offer that build under the GNU LGPL 2.1 or later or the
 eCos license 2.0; nivo takes it under the eCos license: the GNU GPL 2 or later
 (/usr/share/common-licenses/GPL-2) with the exception that linking it into a
 program does not by itself make that program subject to the GPL. Its source is
 the unchanged release (libmicrohttpd_1.0.1.orig.tar.gz in Debian's archive).
TEXT

# dpkg-shlibdeps reads debian/control of the folder it runs in.
mkdir -p "$out/shlibs/debian"
printf 'Source: nivo\n\nPackage: nivo\nArchitecture: any\n' >"$out/shlibs/debian/control"
depends=$(cd "$out/shlibs" && dpkg-shlibdeps -O "$(cd ../root && pwd)/usr/bin/nivo" | sed -n 's/^shlibs:Depends=//p')

mkdir -p "$root/DEBIAN"
cat >"$root/DEBIAN/control" <<TEXT
Package: nivo
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Recommends: systemd
Section: net
Priority: optional
Description: network monitor with its panel in a browser
 nivo shows how much traffic each network interface of this machine carries
 and what that traffic is, plus CPU and disk meters, in a panel page served on
 loopback. The package runs it as a system service without root.
TEXT
cat >"$root/DEBIAN/postinst" <<'TEXT'
#!/bin/sh
set -e
# The administrators who may read the service's token.
if [ "$1" = configure ]; then
    if command -v systemd-sysusers >/dev/null; then
        systemd-sysusers nivo.conf
    elif ! getent group nivo-admin >/dev/null; then
        groupadd --system nivo-admin
    fi
    if [ -d /run/systemd/system ]; then
        systemctl --system daemon-reload >/dev/null || true
    fi
fi
TEXT
cat >"$root/DEBIAN/prerm" <<'TEXT'
#!/bin/sh
set -e
if [ "$1" = remove ] && [ -d /run/systemd/system ]; then
    systemctl stop nivo.service >/dev/null 2>&1 || true
fi
TEXT
cat >"$root/DEBIAN/postrm" <<'TEXT'
#!/bin/sh
set -e
if [ -d /run/systemd/system ]; then
    systemctl --system daemon-reload >/dev/null || true
fi
TEXT
chmod 0755 "$root/DEBIAN/postinst" "$root/DEBIAN/prerm" "$root/DEBIAN/postrm"
find "$root" -type d -exec chmod 0755 {} +

deb=$out/nivo_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
# Errors fail the package; warnings are printed.
lintian --fail-on error "$deb" >&2
echo "$deb"
