#!/usr/bin/env bash
# Fetches Mbed TLS's Debian source package for the arm build, which compiles the library itself
# (the host build links Debian's i386 library instead).
#
#   tools/fetch-mbedtls.sh DEST
#
# DEST receives the unpacked source tree (with Debian's patches applied by dpkg-source) and a
# file VERSION naming the package version. The source index comes from Debian's archive through
# apt with a configuration of its own under DEST.apt, so the machine's apt sources are left as
# they are. Does nothing when DEST already holds a tree.
set -euo pipefail

dest="$(realpath -m "${1:?usage: tools/fetch-mbedtls.sh DEST}")"
if [[ -f "$dest/VERSION" ]]; then
    exit 0
fi
work="$dest.apt"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
suite="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
cat > "$work/sources.list" <<SOURCES
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security $suite-security main
SOURCES
apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
          -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o "APT::Sandbox::User=$(id -un)")
echo "fetch-mbedtls: fetching Debian's mbedtls source package"
apt-get "${apt_opts[@]}" -qq update
(cd "$work/src" && apt-get "${apt_opts[@]}" -qq source --download-only mbedtls)
dsc="$(ls "$work/src"/mbedtls_*.dsc | sort -V | tail -n 1)"
rm -rf "$dest"
dpkg-source --no-check -x "$dsc" "$dest" >/dev/null
basename "$dsc" .dsc | sed 's/^mbedtls_//' > "$dest/VERSION"
echo "fetch-mbedtls: mbedtls $(cat "$dest/VERSION") in $dest"
